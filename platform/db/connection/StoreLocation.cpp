/*
 * Splits a database name into kind, host, port and file by its text alone; nothing is looked up or
 * opened. The constructor chooses the form: a name with a scheme goes to ReadUrl or becomes Other,
 * and one with a colon after a host is cut there. Both TCP forms leave the host part to
 * ReadHostPort, each with its own port mark. Names that fit neither stay Local, with the whole
 * name as the file.
 */
#include "platform/db/connection/StoreLocation.h"

StoreLocation::StoreLocation(const QString& name) : m_name(name), m_file(name)
{
    const qsizetype scheme = name.indexOf(QLatin1String("://"));
    if (scheme > 0) {
        const QString protocol = name.left(scheme).toLower();
        if (protocol == QLatin1String("inet") || protocol == QLatin1String("inet4") ||
            protocol == QLatin1String("inet6")) {
            ReadUrl(name.mid(scheme + 3));
        } else {
            m_kind = Kind::Other;
        }
        return;
    }
    // A path that starts as one is local whatever colons follow in it.
    if (name.startsWith(u'/') || name.startsWith(u'.')) {
        return;
    }
    qsizetype colon = -1;
    if (name.startsWith(u'[')) {
        // An IPv6 address: its colons are inside the brackets.
        const qsizetype close = name.indexOf(u']');
        colon = name.indexOf(u':', close < 0 ? 0 : close);
    } else {
        colon = name.indexOf(u':');
    }
    if (colon <= 0) {
        return;
    }
    // "[::1]/3050:/path" gives host "::1", port "3050" and file "/path".
    ReadHostPort(name.left(colon), u'/');
    m_file = name.mid(colon + 1);
    m_kind = Kind::Tcp;
}

// After "inet://": [host[:port]]/file. Without a slash the whole rest names a database on this
// machine's server.
void StoreLocation::ReadUrl(const QString& rest)
{
    m_kind = Kind::Tcp;
    qsizetype slash = -1;
    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        slash = close < 0 ? -1 : rest.indexOf(u'/', close);
    } else {
        slash = rest.indexOf(u'/');
    }
    if (slash < 0) {
        m_host = QStringLiteral("localhost");
        m_file = rest;
        return;
    }
    ReadHostPort(rest.left(slash), u':');
    if (m_host.isEmpty()) {
        m_host = QStringLiteral("localhost");
    }
    m_file = rest.mid(slash + 1);
}

// "host", "host<mark>port", "[v6]" or "[v6]<mark>port".
void StoreLocation::ReadHostPort(const QString& authority, QChar portMark)
{
    qsizetype mark = -1;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        m_host = authority.mid(1, close - 1);
        mark = authority.indexOf(portMark, close);
    } else {
        mark = authority.indexOf(portMark);
        m_host = mark < 0 ? authority : authority.left(mark);
    }
    m_port = mark < 0 ? QString() : authority.mid(mark + 1);
}

QString StoreLocation::Server() const
{
    if (m_kind != Kind::Tcp) {
        return {};
    }
    // A colon in the host marks an IPv6 address, whose brackets ReadHostPort took off.
    const QString host = m_host.contains(u':') ? u'[' + m_host + u']' : m_host;
    return m_port.isEmpty() ? host : host + u'/' + m_port;
}
