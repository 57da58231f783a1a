// Reading a store's location as the client reads it: a local path, a server in the legacy form
// or in the URL form, and what the drive mapping makes of a Windows drive. No server needed.

#include <gtest/gtest.h>

#include <string>

#include "platform/db/deployment/DeploymentSettings.h"
#include "platform/db/connection/StoreLocation.h"
#include "tests/support/FbTestSupport.h"

namespace {

using Kind = StoreLocation::Kind;

struct Case {
    const char* name;
    Kind kind;
    const char* host;
    const char* port;
    const char* file;
    const char* server; // as the user is told
};

void ExpectReads(const StoreLocation& l, const Case& c)
{
    EXPECT_EQ(l.GetKind(), c.kind);
    EXPECT_EQ(l.IsLocal(), c.kind == Kind::Local);
    EXPECT_EQ(l.Host().toStdString(), c.host);
    EXPECT_EQ(l.Port().toStdString(), c.port);
    EXPECT_EQ(l.File().toStdString(), c.file);
    EXPECT_EQ(l.Server().toStdString(), c.server);
}

TEST(StoreLocation, ReadsEveryFormAsTheClientDoes)
{
    const Case cases[] = {
        {"/srv/store/VARNOSTEL.GDB", Kind::Local, "", "", "/srv/store/VARNOSTEL.GDB", ""},
        {"./x.gdb", Kind::Local, "", "", "./x.gdb", ""},
        {"x.gdb", Kind::Local, "", "", "x.gdb", ""},
        // a colon after the start of a path is the path's own
        {"/srv/a:b/x.gdb", Kind::Local, "", "", "/srv/a:b/x.gdb", ""},
        {"storehost:/srv/x.gdb", Kind::Tcp, "storehost", "", "/srv/x.gdb", "storehost"},
        {"storehost/3051:/srv/x.gdb", Kind::Tcp, "storehost", "3051", "/srv/x.gdb", "storehost/3051"},
        {"storehost/gds_db:/srv/x.gdb", Kind::Tcp, "storehost", "gds_db", "/srv/x.gdb", "storehost/gds_db"},
        {"127.0.0.1/3050:store", Kind::Tcp, "127.0.0.1", "3050", "store", "127.0.0.1/3050"},
        {"[::1]:/srv/x.gdb", Kind::Tcp, "::1", "", "/srv/x.gdb", "[::1]"},
        {"[::1]/3050:/srv/x.gdb", Kind::Tcp, "::1", "3050", "/srv/x.gdb", "[::1]/3050"},
        {"[fe80::1:2]/3051:C:\\db\\x.gdb", Kind::Tcp, "fe80::1:2", "3051", "C:\\db\\x.gdb", "[fe80::1:2]/3051"},
        {"inet://storehost//srv/x.gdb", Kind::Tcp, "storehost", "", "/srv/x.gdb", "storehost"},
        {"inet://storehost:3051//srv/x.gdb", Kind::Tcp, "storehost", "3051", "/srv/x.gdb", "storehost/3051"},
        {"inet://storehost:3051/store", Kind::Tcp, "storehost", "3051", "store", "storehost/3051"},
        {"INET4://10.0.0.5/store", Kind::Tcp, "10.0.0.5", "", "store", "10.0.0.5"},
        {"inet6://[::1]:3051//srv/x.gdb", Kind::Tcp, "::1", "3051", "/srv/x.gdb", "[::1]/3051"},
        {"inet://[fe80::2]/store", Kind::Tcp, "fe80::2", "", "store", "[fe80::2]"},
        // no host: this machine's server
        {"inet://store", Kind::Tcp, "localhost", "", "store", "localhost"},
        {"inet:///srv/x.gdb", Kind::Tcp, "localhost", "", "srv/x.gdb", "localhost"},
        {"xnet://store", Kind::Other, "", "", "xnet://store", ""},
        // A drive letter nothing mapped: on this system the client takes it for a host.
        {"C:\\dbase1\\VARNOSTEL.GDB", Kind::Tcp, "C", "", "\\dbase1\\VARNOSTEL.GDB", "C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StoreLocation l(QString::fromUtf8(c.name));
        EXPECT_EQ(l.Name().toStdString(), c.name);
        ExpectReads(l, c);
    }
}

// The window's store is named by a Windows drive; drive_c decides where that leads.
TEST(StoreLocation, AWindowsDriveLeadsWhereTheDriveMappingSays)
{
    struct Mapped {
        const char* driveC;
        Case expected;
    };
    const Mapped cases[] = {
        {"/srv/store", {"", Kind::Local, "", "", "/srv/store/dbase1/VARNOSTEL.GDB", ""}},
        {"storehost:/srv/store", {"", Kind::Tcp, "storehost", "", "/srv/store/dbase1/VARNOSTEL.GDB", "storehost"}},
        {"storehost/3051:/srv/store",
         {"", Kind::Tcp, "storehost", "3051", "/srv/store/dbase1/VARNOSTEL.GDB", "storehost/3051"}},
        {"[::1]/3051:/srv/store", {"", Kind::Tcp, "::1", "3051", "/srv/store/dbase1/VARNOSTEL.GDB", "[::1]/3051"}},
    };
    for (const Mapped& m : cases) {
        SCOPED_TRACE(m.driveC);
        const fbtest::ScopedEnv driveC("SKLAD_DRIVE_C", m.driveC);
        ExpectReads(StoreLocation(deployment::MapDatabaseName(fbtest::kStoreName)), m.expected);
    }
}

} // namespace
