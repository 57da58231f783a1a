#pragma once

// Internal to the data layer (and used by the private root folders of the test servers): a
// folder that no other user of the machine can change, held open. The Firebird client opens
// the files of its root folder by path, later and more than once; what it opens is what was
// checked only if nobody else can rename, replace or relink anything on the way to them. So a
// folder is trusted when every folder from / down to it, and every link met on the way, is owned
// by root or by this user and writable by nobody else. A folder others may write into passes
// only on the way and with the sticky bit (/tmp): nobody but root and the owner of the next
// entry can then rename that entry, and that entry must be root's or this user's.
// The walk opens each component without following links (a link is read and its target walked
// the same way) and checks what it opened, never a path looked at a second time.
// Standard C++ and POSIX only.

#include <string>

namespace fb {

class TrustedFolder {
public:
    // Opens path (absolute). When it cannot be trusted, Valid() is false and Problem() says
    // which component, and why, in words for the user.
    explicit TrustedFolder(const std::string& path);
    ~TrustedFolder();
    TrustedFolder(TrustedFolder&& other) noexcept;
    TrustedFolder& operator=(TrustedFolder&& other) noexcept;
    TrustedFolder(const TrustedFolder&) = delete;
    TrustedFolder& operator=(const TrustedFolder&) = delete;

    bool Valid() const { return m_fd >= 0; }
    const std::string& Problem() const { return m_problem; }
    // The folder, open for reading (O_DIRECTORY); owned by this object.
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::string m_problem;
};

} // namespace fb
