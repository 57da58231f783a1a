#pragma once

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QString>

#include "platform/core/Log.h"

namespace fbtest {

// The blocks of a log's text that tell the event: each begins with a line of its own, not
// indented, with the time, the process id and the store, ending with ": " and the event.
inline QStringList LogBlocks(const QString& text, const QString& event)
{
    QStringList blocks;
    for (const QString& block : text.split(QRegularExpression(QStringLiteral("\n(?=\\S)")))) {
        const QString first = block.section(u'\n', 0, 0);
        if (first.endsWith(QStringLiteral(": ") + event) && first.contains(QStringLiteral(" pid "))) {
            blocks << block;
        }
    }
    return blocks;
}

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

    // The blocks added for the event.
    QStringList Blocks(const QString& event) const { return LogBlocks(Added(), event); }

private:
    qint64 m_start;
};

} // namespace fbtest
