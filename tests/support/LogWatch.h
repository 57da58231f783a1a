#pragma once

#include <QFile>
#include <QString>

#include "platform/core/Log.h"

namespace fbtest {

// What the program's log gained while the object lived: the log of a test process is its own
// (see QtTestMain.cpp), but earlier tests of the same process may have written to it.
class LogWatch {
public:
    LogWatch() : m_start(QFile(Log::Path()).size()) {}

    QString Added() const
    {
        QFile f(Log::Path());
        if (!f.open(QIODevice::ReadOnly)) {
            return {};
        }
        f.seek(m_start <= f.size() ? m_start : 0);
        return QString::fromUtf8(f.readAll());
    }

private:
    qint64 m_start;
};

} // namespace fbtest
