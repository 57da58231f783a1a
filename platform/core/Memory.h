#pragma once

#include <cstddef>
#include <new>

// Memory that runs out. The data layer makes sure that a fetch, an edit or a post it cannot
// finish for want of memory leaves everything as it was, and says so with OutOfMemory; any other
// std::bad_alloc means that some code we cannot vouch for (Qt's own, most often) stopped half way,
// and the run ends in order instead (see TApplication).
namespace memory {

// A step of the data layer that ran out of memory and was undone: the rows, the edit and the
// server are as before the step, and the run can go on. The text is for the user.
class OutOfMemory : public std::bad_alloc {
public:
    // text: a string literal (nothing is allocated for the failure itself)
    explicit OutOfMemory(const char* text) noexcept : m_text(text) {}
    const char* what() const noexcept override { return m_text; }

private:
    const char* m_text;
};

// The address space a fetch leaves free for the window (to show its message, repaint, post), and
// the smaller room a post must find before it starts.
inline constexpr std::size_t kFetchHeadroom = std::size_t{24} << 20;
inline constexpr std::size_t kPostHeadroom = std::size_t{4} << 20;

// Throws OutOfMemory(text) unless `bytes` more of address space could still be had. The room is
// taken as a mapping that holds no memory and given back at once: without a limit on the
// process's address space it is always there, and the call costs two system calls.
void EnsureRoom(std::size_t bytes, const char* text);

// A stock of address space held from the start and given back only for the orderly end, so that
// the rollback and the last line on stderr find room even when everything else is used up.
// Held again after a release (RestoreReserve) when there is room for it; the data layer lends it
// to the undo of a post that ran out of memory.
void HoldReserve(std::size_t bytes) noexcept;
void ReleaseReserve() noexcept;
void RestoreReserve() noexcept;

} // namespace memory
