#pragma once

#include <QString>

#include <vector>

// What the data layer has to tell the user that is not the failure of the call at hand: the
// outcome of a post found out later, when the rows it sent are read back on a new attachment.
// The data layer never shows anything itself: the GUI layer takes the notices once the handler
// that led to them has returned, and shows each in a box. One thread does the data layer's work.
namespace notice {

enum class Kind { Information, Warning };

struct Notice {
    Kind kind;
    QString text;
};

void Post(Kind kind, const QString& text);
// Every notice posted since the last call, oldest first; they are forgotten here.
std::vector<Notice> Take();

} // namespace notice
