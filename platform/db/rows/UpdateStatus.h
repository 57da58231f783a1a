#pragma once

// The kind of cached change a row holds.
enum class TUpdateStatus { usUnmodified, usModified, usInserted, usDeleted };
