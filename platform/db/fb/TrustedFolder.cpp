/*
 * Resolves an absolute path one component at a time, doing by hand what the kernel's lookup would
 * do, and ends with either an open descriptor or a message about the component that failed. The
 * constructor does the whole walk: split() queues the names, and each name is examined relative to
 * the descriptor of the folder before it. A link puts the names of its target back at the head of
 * the queue. folderProblem() and ownerProblem() judge owner and mode bits, and an empty string
 * from them means no objection. The folders passed stay open in a stack until the constructor
 * returns.
 */
#include "platform/db/fb/TrustedFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

namespace fb {

namespace {

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

// Owns one file descriptor, with -1 for none. Declaring the moves removes the copies, so two
// objects do not close the same number.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    // The old descriptor goes to other and is closed when other is destroyed.
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    int Get() const { return m_fd; }

private:
    int m_fd;
};

struct Step {
    Descriptor fd;
    std::string shown;         // the folder as walked, for the messages
    bool openToOthers = false; // others may add entries to it (root's, with the sticky bit)
};

std::string joined(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Puts the names in front of those still queued, because a link's target has to be walked before
// what followed the link: target "a/b" with "c" left gives a, b, c. Empty names from doubled or
// trailing slashes are dropped; "." and ".." are kept for the walk to handle.
void split(const std::string& path, std::deque<std::string>& into)
{
    std::deque<std::string> parts;
    std::string::size_type at = 0;
    while (at <= path.size()) {
        const std::string::size_type slash = path.find('/', at);
        const std::string::size_type end = slash == std::string::npos ? path.size() : slash;
        if (end > at) {
            parts.push_back(path.substr(at, end - at));
        }
        // With no slash left, end is path.size(), so this steps past it and ends the loop.
        at = end + 1;
    }
    into.insert(into.begin(), parts.begin(), parts.end());
}

// Reads errno, so it has to come before any call that could change it.
std::string errnoText(const std::string& shown)
{
    return shown + ": " + std::strerror(errno);
}

std::string ownerProblem(const std::string& shown, const struct stat& st)
{
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        return shown + ": принадлежит другому пользователю";
    }
    return {};
}

// A folder on the way: root's or ours, and nobody else may rename what it holds.
std::string folderProblem(const std::string& shown, const struct stat& st, bool& openToOthers)
{
    if (!S_ISDIR(st.st_mode)) {
        return shown + ": не папка";
    }
    if (std::string p = ownerProblem(shown, st); !p.empty()) {
        return p;
    }
    // Mode 1777 passes with the flag set, mode 0777 is refused just below, and mode 0755 leaves
    // the flag false.
    openToOthers = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (openToOthers && (st.st_mode & S_ISVTX) == 0) {
        return shown + ": в неё могут писать другие пользователи";
    }
    return {};
}

} // namespace

TrustedFolder::TrustedFolder(const std::string& path)
{
    if (path.empty() || path.front() != '/') {
        m_problem = path + ": путь не от корня";
        return;
    }
    std::vector<Step> walked;
    // Starts the walk over at "/", both at the beginning and for a link with an absolute target.
    // The root is held to the same rules as the other folders.
    auto fromRoot = [&]() -> bool {
        walked.clear();
        Step root{Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), "/"};
        struct stat st {};
        if (root.fd.Get() < 0 || ::fstat(root.fd.Get(), &st) != 0) {
            m_problem = errnoText("/");
            return false;
        }
        if (std::string p = folderProblem("/", st, root.openToOthers); !p.empty()) {
            m_problem = p;
            return false;
        }
        walked.push_back(std::move(root));
        return true;
    };
    if (!fromRoot()) {
        return;
    }
    std::deque<std::string> left;
    split(path, left);
    int links = 0;
    // On each turn walked is not empty, and its last entry is the folder in which the next name is
    // looked up. For the path "/" the queue is empty at once and the root itself is the result.
    while (!left.empty()) {
        const std::string name = left.front();
        left.pop_front();
        if (name == ".") {
            continue;
        }
        if (name == "..") {
            // Every link met is walked in place, so the folders walked are the real path and
            // the one before is the real parent.
            if (walked.size() > 1) {
                // The root stays on the stack: ".." there leads back to the root, and
                // walked.back() needs an element.
                walked.pop_back();
            }
            continue;
        }
        // This refers into walked, so it must not be used after fromRoot() or push_back(); shown
        // is a copy and outlives both.
        const Step& at = walked.back();
        const std::string shown = joined(at.shown, name);
        struct stat st {};
        if (::fstatat(at.fd.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            m_problem = errnoText(shown);
            return;
        }
        if (S_ISLNK(st.st_mode)) {
            if (std::string p = ownerProblem(shown, st); !p.empty()) {
                m_problem = p;
                return;
            }
            // Counted over the whole walk, so links that lead to each other end it at the 41st.
            if (++links > kMaxLinks) {
                m_problem = shown + ": слишком много ссылок";
                return;
            }
            // Some file systems report size 0 for a link, hence the extra 256. readlinkat() cuts a
            // long target without an error, so a result that fills the buffer is refused as
            // possibly cut.
            std::string target(static_cast<std::string::size_type>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
            const ssize_t n = ::readlinkat(at.fd.Get(), name.c_str(), target.data(), target.size());
            if (n < 0 || static_cast<std::string::size_type>(n) >= target.size()) {
                m_problem = shown + ": ссылка не читается";
                return;
            }
            target.resize(static_cast<std::string::size_type>(n));
            if (target.empty()) {
                m_problem = shown + ": пустая ссылка";
                return;
            }
            if (target.front() == '/' && !fromRoot()) {
                return;
            }
            split(target, left);
            continue;
        }
        // O_PATH together with O_NOFOLLOW opens a link itself instead of failing, so the checks
        // below are what notice a name that became a link after fstatat().
        Step next{Descriptor(::openat(at.fd.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)), shown};
        struct stat opened {};
        if (next.fd.Get() < 0 || ::fstat(next.fd.Get(), &opened) != 0) {
            m_problem = errnoText(shown);
            return;
        }
        // Device and inode together identify the object; a difference means the name now stands
        // for something else than was looked at.
        if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
            m_problem = shown + ": подменена во время проверки";
            return;
        }
        if (std::string p = folderProblem(shown, opened, next.openToOthers); !p.empty()) {
            m_problem = p;
            return;
        }
        walked.push_back(std::move(next));
    }
    // The folder itself takes no entries from others at all, sticky or not.
    if (walked.back().openToOthers) {
        m_problem = walked.back().shown + ": в неё могут писать другие пользователи";
        return;
    }
    // An O_PATH descriptor cannot be read from. Opening "." relative to it gives the same folder
    // for reading, without looking the path up again.
    m_fd = ::openat(walked.back().fd.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) {
        m_problem = errnoText(walked.back().shown);
    }
}

TrustedFolder::~TrustedFolder()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

TrustedFolder::TrustedFolder(TrustedFolder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_problem(std::move(other.m_problem))
{
}

TrustedFolder& TrustedFolder::operator=(TrustedFolder&& other) noexcept
{
    std::swap(m_fd, other.m_fd);
    std::swap(m_problem, other.m_problem);
    return *this;
}

} // namespace fb
