// sklad-bench: our data path beside the raw Firebird client and Qt's QSqlTableModel.
//
//   sklad-bench [--max-rows N] [--out FILE] [--runs R] [--only CASE,...] [--who NAME,...]
//               [--seed S] [--no-tcp] [--port-range A-B] [--help]
//
// With no arguments every case runs at 10 000, 100 000 and 1 000 000 rows, embedded and over a
// private Firebird server on 127.0.0.1. See bench/README.md for what each case measures.
#include <QApplication>
#include <QLabel>
#include <QTableWidget>
#include <QWidget>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ChildLink.h"
#include "bench/ChildProcess.h"
#include "bench/Contender.h"
#include "bench/FirstPaint.h"
#include "bench/FirstPixels.h"
#include "bench/OursContender.h"
#include "bench/QtContender.h"
#include "bench/RawContender.h"
#include "bench/RawSession.h"
#include "bench/Report.h"
#include "bench/StoreMaker.h"
#include "bench/Timing.h"
#include "bench/XDisplay.h"
#include "bench/XlibClient.h"
#include "tests/support/FbServer.h"
#include "tests/support/SlowLink.h"
#include "platform/core/Progress.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {

const long kSizes[] = {10000, 100000, 1000000};
const long kChanges[] = {1000, 10000, 100000};
const long kMemorySizes[] = {100000, 1000000};
// The whole press of the post button: deliveries in the window, and changes posted.
const long kButtonSizes[] = {10000, 1000000};
const long kButtonChanges[] = {1, 1000, 10000};
// QSqlTableModel::insertRecord walks its whole edit cache for every row count: K² in all.
const long kQtMaxChanges = 10000;

struct Options {
    long maxRows = 1000000;
    long maxChanges = -1; // -1: as maxRows
    std::string out;
    int runs = 5;
    std::set<std::string> only;
    std::set<std::string> who = {"ours", "raw", "qt"};
    bool tcp = true;
    int portLow = 0; // 0: any free port
    int portHigh = 0;
    unsigned seed = 0;
    bool help = false;
};

const char* const kUsage =
    "usage: sklad-bench [options]\n"
    "  --max-rows N       leave out the cases above N rows or changes (default 1000000)\n"
    "  --max-changes K    leave out the posts of more than K changes (default: as --max-rows)\n"
    "  --out FILE         the CSV to write (default <build>/bench/summary.csv)\n"
    "  --runs R           timed runs per case, at least 5 (default 5), after one warm-up run\n"
    "  --only CASE,...    only the cases whose names start so (--only open,post_delete)\n"
    "  --who NAME,...     only the contenders named: ours, raw, qt (for profiling)\n"
    "  --seed S           the seed of the contenders' order in each round (default: a fresh one,\n"
    "                     printed at the start)\n"
    "  --no-tcp           leave out the private server and the _tcp cases\n"
    "  --port-range A-B   the private server listens on a free port between A and B\n"
    "                     (default: any free port)\n"
    "  --help             this text\n";

// The order of the contenders within a round, shuffled afresh for every round from the run's seed.
std::mt19937& Shuffler()
{
    static std::mt19937 rng;
    return rng;
}

struct Contenders {
    std::unique_ptr<Contender> ours;
    std::unique_ptr<Contender> raw;
    std::unique_ptr<Contender> qt;
};

std::string BenchDir()
{
    const char* dir = std::getenv("SKLAD_BENCH_DIR");
    return dir && *dir ? dir : SKLAD_BENCH_DEFAULT_DIR;
}

bool Wanted(const Options& o, const std::string& name)
{
    if (o.only.empty()) {
        return true;
    }
    for (const std::string& w : o.only) {
        if (name.rfind(w, 0) == 0) {
            return true;
        }
    }
    return false;
}

// The contenders of one case run in rounds, one run each per round in an order shuffled for every
// round, so that a change in the machine's load falls on all of them alike and none always runs
// on what the one before left warm. The first round warms up. A contender that fails is reported
// and left out of the rest of the case.
template <class Once>
void Interleaved(const Options& o, Contenders& c, const std::string& what, bool withRaw, Once once)
{
    struct Entry {
        Contender* who;
        const char* name;
        bool failed = false;
    };
    std::vector<Entry> entries;
    if (withRaw && c.raw) {
        entries.push_back({c.raw.get(), "raw"});
    }
    if (c.ours) {
        entries.push_back({c.ours.get(), "ours"});
    }
    if (c.qt) {
        entries.push_back({c.qt.get(), "qt"});
    }
    for (int round = 0; round <= o.runs; ++round) {
        std::shuffle(entries.begin(), entries.end(), Shuffler());
        for (Entry& e : entries) {
            if (e.failed) {
                continue;
            }
            try {
                once(*e.who, round > 0);
            } catch (const std::exception& ex) {
                std::cerr << what << " (" << e.name << "): " << ex.what() << "\n";
                e.failed = true;
            }
        }
    }
}

// Medians per contender for the simple timed cases.
void TimedCase(const Options& o, Contenders& c, Result& r, bool withRaw, const std::function<double(Contender&)>& once)
{
    std::map<Contender*, std::vector<double>> times;
    Interleaved(o, c, r.name, withRaw, [&](Contender& x, bool counted) {
        const double t = once(x);
        if (counted) {
            times[&x].push_back(t);
        }
    });
    auto median = [&](const std::unique_ptr<Contender>& x) -> std::optional<double> {
        return x ? MedianOfAll(times[x.get()], o.runs) : std::nullopt;
    };
    if (withRaw) {
        r.raw = median(c.raw);
    }
    r.ours = median(c.ours);
    r.qt = median(c.qt);
}

StoreLocation Embedded(const std::string& file)
{
    StoreLocation l;
    l.path = fs::absolute(file).string();
    return l;
}

void ReadCases(const Options& o, Contenders& c, Report& report, const std::string& suffix,
               const std::map<long, StoreLocation>& stores)
{
    for (const auto& [n, where] : stores) {
        const std::string open = "open" + suffix;
        if (Wanted(o, open)) {
            Result r{open, n};
            TimedCase(o, c, r, true, [&](Contender& x) { return x.Open(where); });
            report.Add(r);
        }
        const std::string screen = "first_screen" + suffix;
        if (Wanted(o, screen)) {
            Result r{screen, n};
            TimedCase(o, c, r, false, [&](Contender& x) {
                std::optional<double> t = x.FirstScreen(where);
                if (!t) {
                    throw std::runtime_error("no grid");
                }
                return *t;
            });
            report.Add(r);
        }
        const std::string all = "all_rows" + suffix;
        if (Wanted(o, all)) {
            Result r{all, n};
            const long expected = n;
            TimedCase(o, c, r, true, [&](Contender& x) { return x.AllRows(where, expected); });
            report.Add(r);
        }
        // The same without the program's wait cursor and progress box, which all_rows has as
        // the program does: what the feedback costs.
        const std::string quiet = "all_rows_no_progress" + suffix;
        if (Wanted(o, quiet)) {
            Result r{quiet, n};
            const long expected = n;
            TimedCase(o, c, r, true, [&](Contender& x) {
                progress::Handler* shown = progress::CurrentHandler();
                progress::SetHandler(nullptr);
                try {
                    const double t = x.AllRows(where, expected);
                    progress::SetHandler(shown);
                    return t;
                } catch (...) {
                    progress::SetHandler(shown);
                    throw;
                }
            });
            report.Add(r);
        }
    }
}

// Puts the posting store back as it was before a run: inserted rows out, deleted rows in.
void Restore(const StoreLocation& where, Change kind, const PostPlan& plan, const RecordSet& snapshot)
{
    RawSession s(where);
    if (kind == Change::Insert) {
        s.ExecuteImmediate("delete from PRODUCTION where KODPOSTAVSC > " + std::to_string(plan.maxSupplier));
    } else if (kind == Change::Delete) {
        RecordSet now;
        s.Fetch("select KODTOV, KODPOSTAVSC from PRODUCTION", now);
        std::set<std::pair<int64_t, int64_t>> present;
        for (size_t i = 0; i < now.Count(); ++i) {
            present.emplace(now.Integer(i, 0), now.Integer(i, 1));
        }
        RecordSet missing;
        missing.length = snapshot.length;
        missing.columns = snapshot.columns;
        for (size_t i = 0; i < snapshot.Count(); ++i) {
            if (!present.count({snapshot.Integer(i, 0), snapshot.Integer(i, 1)})) {
                missing.bytes.insert(missing.bytes.end(), snapshot.Row(i), snapshot.Row(i) + snapshot.length);
            }
        }
        s.ExecuteForRows(kRawInsert, missing, 0, missing.Count(), {0, 1, 2, 3, 4});
    }
    s.Commit();
    // A full scan collects the old record versions the run left behind, so that the next run does
    // not pay for this one's garbage.
    RecordSet count;
    s.Fetch("select count(*) from PRODUCTION", count);
    s.Commit();
}

void PostCases(const Options& o, Contenders& c, Report& report, const std::string& suffix, const StoreLocation& where)
{
    RecordSet snapshot;
    PostPlan plan;
    {
        RawSession s(where);
        s.Fetch(kDeliveriesSelect, snapshot);
        RecordSet max;
        s.Fetch("select max(KODPOSTAVSC) from PRODUCTION", max);
        plan.maxSupplier = static_cast<long>(max.Integer(0, 0));
    }
    // *_checked: the raw loop reads each row back and compares it before writing it, as ours
    // always does; Qt's model does not, and ours is the same as in the plain case.
    // *_cas: the raw loop carries the values as read in its where clause instead, the cheapest
    // check a raw client has.
    const struct {
        Change kind;
        const char* name;
        bool checked;
        bool cas;
    } kinds[] = {{Change::Insert, "insert", false, false},     {Change::Modify, "modify", false, false},
                 {Change::Delete, "delete", false, false},     {Change::Modify, "mod_checked", true, false},
                 {Change::Delete, "del_checked", true, false}, {Change::Modify, "mod_cas", true, true},
                 {Change::Delete, "del_cas", true, true}};

    for (const auto& kind : kinds) {
        for (long k : kChanges) {
            if (k > o.maxChanges || k > static_cast<long>(snapshot.Count())) {
                continue;
            }
            const std::string post = std::string("post_") + kind.name + suffix;
            // post_*: the writing and the commit alone. edit_post_*: the K cached changes made and then
            // written, the whole of what a user's K edits cost (the raw loop has no cache: its
            // time is its writing).
            const std::string edit = std::string("edit_post_") + kind.name + suffix;
            if (!Wanted(o, post) && (kind.checked || !Wanted(o, edit))) {
                continue;
            }
            PostPlan planned = plan;
            planned.checked = kind.checked;
            planned.cas = kind.cas;
            Result rp{post, k};
            Result re{edit, k};
            std::map<Contender*, std::vector<double>> applies;
            std::map<Contender*, std::vector<double>> edits;
            Interleaved(o, c, post, true, [&](Contender& x, bool counted) {
                if (&x == c.qt.get() && (k > kQtMaxChanges || kind.checked)) {
                    return;
                }
                PostTiming t;
                try {
                    t = x.Post(where, kind.kind, k, planned);
                } catch (const std::exception& e) {
                    // The store goes back first; the run's own failure is the one reported.
                    try {
                        Restore(where, kind.kind, plan, snapshot);
                    } catch (const std::exception& r) {
                        std::cerr << post << ": the posting store could not be put back: " << r.what() << "\n";
                    }
                    throw;
                }
                Restore(where, kind.kind, plan, snapshot);
                if (counted) {
                    applies[&x].push_back(t.apply);
                    edits[&x].push_back(t.edit.value_or(0.0) + t.apply);
                }
            });
            auto median = [&](std::map<Contender*, std::vector<double>>& m,
                              const std::unique_ptr<Contender>& x) -> std::optional<double> {
                return x ? MedianOfAll(m[x.get()], o.runs) : std::nullopt;
            };
            rp.raw = median(applies, c.raw);
            rp.ours = median(applies, c.ours);
            rp.qt = median(applies, c.qt);
            re.raw = median(edits, c.raw);
            re.ours = median(edits, c.ours);
            re.qt = median(edits, c.qt);
            if (Wanted(o, post)) {
                report.Add(rp);
            }
            if (Wanted(o, edit) && !kind.checked) {
                report.Add(re);
            }
        }
    }
}

// ---- children: memory and start-up, each in a fresh process ------------------------------------

int MemoryChild(int argc, char** argv)
{
    // sklad-bench --child-memory KIND FILE ROWS
    if (argc < 5) {
        return 2;
    }
    const std::string kind = argv[2];
    QApplication app(argc, argv);
    PrepareEngine();
    std::unique_ptr<Contender> c;
    if (kind == "raw" || kind == "raw_attached") {
        c = std::make_unique<RawContender>(kind == "raw_attached");
    } else if (kind == "qt") {
        c = std::make_unique<QtContender>();
    } else {
        c = MakeOursContender();
    }
    if (!c) {
        return 3;
    }
    const long rows = c->Hold(Embedded(argv[3]), std::atol(argv[4]));
    std::printf("rows %ld hwm %ld rss %ld\n", rows, PeakResidentBytes(), ResidentBytes());
    std::fflush(stdout);
    return 0;
}

// The bare window: a Qt window of the main window's size that attaches raw and reads what the
// program reads at start (the first 1000 deliveries, the goods), then shows itself with one line
// of text. The text matters: the first text a process lays out starts the font system (fontconfig
// reads its configuration and font list), a cost every window with text pays and a blank one
// would skip.
//
// On a real X server (startup_x) the bare window is a Qt window with two empty tables where the
// program has its grids, reading nothing: its first pixels of the upper table are what a window
// of that kind costs before any rows.
int BareStartupChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (std::getenv(kFirstPixels)) {
        QWidget window;
        window.resize(534, 624);
        QTableWidget upper(0, 5, &window);
        upper.setGeometry(8, 8, kGridWidth, kGridHeight);
        QTableWidget lower(0, 3, &window);
        lower.setGeometry(8, 300, kGridWidth, kGridHeight);
        FirstPixels watch(&window, &upper, false);
        window.show();
        return app.exec();
    }
    PrepareEngine();
    StoreLocation where;
    if (const fbtest::SlowLink* link = ChildSlowLink()) {
        where.path = std::string(std::getenv(ChildLinkSettings::kDrive)) + "/dbase1/VARNOSTEL.GDB";
        where.host = "127.0.0.1";
        where.port = link->Port();
        const char* password = std::getenv("ISC_PASSWORD");
        where.password = password ? password : "";
    } else {
        const char* drive = std::getenv("SKLAD_DRIVE_C");
        where = Embedded(std::string(drive ? drive : ".") + "/dbase1/VARNOSTEL.GDB");
    }
    RawSession s(where);
    std::vector<unsigned char> screenful;
    const size_t deliveries = s.FetchIntoBuffer(kDeliveriesSelect, screenful, 1000);
    RecordSet goods;
    s.Fetch("select * from TOVARY", goods);
    QWidget window;
    window.resize(534, 624);
    QLabel label(QStringLiteral("Поставки: %1, товары: %2").arg(deliveries).arg(goods.Count()), &window);
    label.move(8, 8);
    FirstPaint watch(&window);
    window.show();
    return app.exec();
}

// "10k", "1m": a count as it stands in a case's name.
std::string ShortCount(long n)
{
    if (n >= 1000000 && n % 1000000 == 0) {
        return std::to_string(n / 1000000) + "m";
    }
    if (n >= 1000 && n % 1000 == 0) {
        return std::to_string(n / 1000) + "k";
    }
    return std::to_string(n);
}

// The cases run in child processes: each kind once per round, in an order shuffled for every
// round, the first round a warm-up. A kind that fails is reported and left out; the result is the
// median of each kind that ran every round.
std::map<std::string, std::optional<double>> Rounds(const Options& o, const std::string& what,
                                                    std::vector<std::string> kinds,
                                                    const std::function<double(const std::string&)>& once)
{
    std::map<std::string, std::vector<double>> times;
    std::set<std::string> failed;
    for (int round = 0; round <= o.runs; ++round) {
        std::shuffle(kinds.begin(), kinds.end(), Shuffler());
        for (const std::string& kind : kinds) {
            if (failed.count(kind)) {
                continue;
            }
            try {
                const double t = once(kind);
                if (round > 0) {
                    times[kind].push_back(t);
                }
            } catch (const std::exception& e) {
                std::cerr << what << " (" << kind << "): " << e.what() << "\n";
                failed.insert(kind);
            }
        }
    }
    std::map<std::string, std::optional<double>> medians;
    for (const std::string& kind : kinds) {
        medians[kind] = MedianOfAll(times[kind], o.runs);
    }
    return medians;
}

// The environment of a child that reaches the store through the private server over a slow link
// of its own (ChildLink.h); empty for the embedded store.
struct SlowServer {
    int port = 0;
    std::string password;
};

void AddSlowLink(std::map<std::string, std::string>& changes, const std::string& databaseFile,
                 const std::optional<SlowServer>& slow)
{
    if (slow) {
        changes[ChildLinkSettings::kPort] = std::to_string(slow->port);
        changes[ChildLinkSettings::kDrive] = StoreMaker::DriveC(databaseFile);
        changes["ISC_PASSWORD"] = slow->password;
    }
}

// The link's round trips a child reported: its last " trips N" less its first one when it told
// two (before and after what it timed), else the one.
std::optional<long long> ReportedTrips(const std::string& out)
{
    std::vector<long long> told;
    for (size_t at = out.find(" trips "); at != std::string::npos; at = out.find(" trips ", at + 1)) {
        told.push_back(std::atoll(out.c_str() + at + 7));
    }
    if (told.empty()) {
        return std::nullopt;
    }
    return told.size() == 1 ? told[0] : told.back() - told.front();
}

// One start-up child, offscreen or (display given) on that X server; over a slow link, its
// round trips until the rows were shown go to *trips.
// readDone: when the child's reading was done (the Xlib client tells it), in seconds from the spawn.
double StartupOnce(const std::string& kind, const std::string& databaseFile, const std::string& display,
                   const std::optional<SlowServer>& slow = std::nullopt, std::optional<long long>* trips = nullptr,
                   double* readDone = nullptr)
{
    std::map<std::string, std::string> changes = {{"SKLAD_DRIVE_C", StoreMaker::DriveC(databaseFile)}};
    AddSlowLink(changes, databaseFile, slow);
    if (display.empty()) {
        changes["QT_QPA_PLATFORM"] = "offscreen";
    } else {
        changes["QT_QPA_PLATFORM"] = "xcb";
        changes["DISPLAY"] = display;
        changes[kFirstPixels] = "1";
    }
    const std::vector<std::string> env = ChildProcess::Environment(changes);
    const long long start = MonotonicNanoseconds();
    const std::string out = ChildProcess::Run({SelfPath(), "--child-startup", kind}, env, "", 300);
    const size_t at = out.find("paint_ns ");
    if (at == std::string::npos) {
        throw std::runtime_error("the start-up child reported no paint: " + out);
    }
    const long long paint = std::atoll(out.c_str() + at + 9);
    if (trips) {
        *trips = ReportedTrips(out);
    }
    if (readDone) {
        const size_t read = out.find("read_ns ");
        *readDone =
            read == std::string::npos ? 0 : static_cast<double>(std::atoll(out.c_str() + read + 8) - start) / 1e9;
    }
    return static_cast<double>(paint - start) / 1e9;
}

// The demo store, and the store of a million deliveries when the run goes that far.
std::vector<std::string> StartupStores(const Options& o, StoreMaker& stores, const std::string& what)
{
    std::vector<std::string> files;
    try {
        files.push_back(stores.Demo());
    } catch (const std::exception& e) {
        std::cerr << what << ": no demo store: " << e.what() << "\n";
    }
    if (o.maxRows >= 1000000) {
        files.push_back(stores.Deliveries(1000000));
    }
    return files;
}

// Process start to the first paint: the program's window beside the bare window, offscreen, or
// on the given X server (case startup_x).
void StartupRows(const Options& o, Contenders& c, Report& report, StoreMaker& stores, const std::string& name,
                 const std::string& display)
{
    std::vector<std::string> kinds;
    if (c.raw) {
        kinds.push_back("bare");
        if (!display.empty()) {
            kinds.push_back("xlib");
        }
    }
    if (c.ours) {
        kinds.push_back("ours");
    }
    for (const std::string& file : StartupStores(o, stores, name)) {
        Result r{name, CountDeliveries(file)};
        std::vector<double> reads;
        auto m = Rounds(o, name, kinds, [&](const std::string& kind) {
            double read = 0;
            const double t = StartupOnce(kind, file, display, std::nullopt, nullptr, &read);
            if (kind == "xlib") {
                reads.push_back(read);
            }
            return t;
        });
        r.ours = m["ours"];
        if (display.empty()) {
            r.raw = m["bare"];
            report.Add(r);
            continue;
        }
        // On the X server: against the bare window with two empty tables plus the raw client's
        // attach and first read (the Xlib client's, reads of the warm-up run left out); and beside
        // each of the two alone.
        if (m["bare"] && m["xlib"] && reads.size() > 1) {
            reads.erase(reads.begin());
            r.raw = *m["bare"] + MedianOf(reads);
        }
        report.Add(r);
        Result bare{name + "_bare", r.n};
        bare.ours = r.ours;
        bare.raw = m["bare"];
        report.Add(bare);
        Result xlib{name + "_xlib", r.n};
        xlib.ours = r.ours;
        xlib.raw = m["xlib"];
        report.Add(xlib);
    }
}

void StartupCases(const Options& o, Contenders& c, Report& report, StoreMaker& stores)
{
    if (Wanted(o, "startup")) {
        StartupRows(o, c, report, stores, "startup", "");
    }
    if (!Wanted(o, "startup_x")) {
        return;
    }
    std::string why;
    if (!XDisplay::Available(&why)) {
        std::printf("startup_x: skipped: %s\n", why.c_str());
        return;
    }
    XDisplay x(BenchDir() + "/x");
    try {
        x.Start();
    } catch (const std::exception& e) {
        std::printf("startup_x: skipped: no X server: %s\n", e.what());
        return;
    }
    StartupRows(o, c, report, stores, "startup_x", x.Name());
    x.Stop();
}

// ---- the window: the whole press of the post button, and memory with the grid -----------------

std::vector<std::string> WindowEnvironment(const std::string& databaseFile)
{
    return ChildProcess::Environment(
        {{"SKLAD_DRIVE_C", StoreMaker::DriveC(databaseFile)}, {"QT_QPA_PLATFORM", "offscreen"}});
}

// The program's window, all N deliveries fetched, K of them modified: the press of the button.
// Over a slow link, the press's round trips go to *trips.
double WindowPostOnce(const std::string& file, long k, long n, const std::optional<SlowServer>& slow = std::nullopt,
                      std::optional<long long>* trips = nullptr)
{
    std::map<std::string, std::string> changes = {{"SKLAD_DRIVE_C", StoreMaker::DriveC(file)},
                                                  {"QT_QPA_PLATFORM", "offscreen"}};
    AddSlowLink(changes, file, slow);
    const std::string out = ChildProcess::Run({SelfPath(), "--child-window", "post", std::to_string(k)},
                                              ChildProcess::Environment(changes), "", 900);
    if (trips) {
        *trips = ReportedTrips(out);
    }
    long rows = 0;
    long long ns = 0;
    if (std::sscanf(out.c_str(), "rows %ld post_ns %lld", &rows, &ns) != 2 || rows != n) {
        throw std::runtime_error("the window child said: " + out);
    }
    return static_cast<double>(ns) / 1e9;
}

// How a raw client writes the press's modifications: the plain loop, the loop that reads each
// row back first, the compare-and-set loop (values as read in the where clause), and the same
// two without and with the check in EXECUTE BLOCKs of many rows.
enum class RawPress { Plain, ReadBack, Cas, Block, BlockCas };

// The raw client doing what the press does: K prepared updates, a commit retaining, and the
// reference table's first chunk read again. trips: when given, the link's round trips of the
// timed part.
double RawButtonPostOnce(const StoreLocation& where, long k, RawPress how, const fbtest::SlowLink* link = nullptr,
                         long long* trips = nullptr)
{
    RawSession s(where);
    RecordSet rows;
    s.Fetch(kDeliveriesSelect, rows, static_cast<size_t>(k));
    if (rows.Count() != static_cast<size_t>(k)) {
        throw std::runtime_error("raw button post: the posting store holds fewer rows than asked");
    }
    const RecordSet read = rows;
    for (size_t r = 0; r < rows.Count(); ++r) {
        rows.AddOne(r, 2);
    }
    s.Commit();
    std::vector<unsigned char> goods;
    const long long before = link ? link->RoundTrips() : 0;
    Stopwatch w;
    switch (how) {
    case RawPress::Plain:
        s.ExecuteForRows(kRawModify, rows, 0, rows.Count(), {0, 1, 2, 3, 4, 0, 1});
        break;
    case RawPress::ReadBack:
        s.ExecuteCheckedForRows(kRawCheck, {0, 1}, read, kRawModify, rows, 0, rows.Count(), {0, 1, 2, 3, 4, 0, 1});
        break;
    case RawPress::Cas:
        s.ExecuteCasForRows(std::string(kRawModifyCas) + kCasAnswer, ModifyCasParams(rows, read), 0, rows.Count());
        break;
    case RawPress::Block:
        s.ExecuteBlockForRows(kRawModify,
                              {{&rows, 0}, {&rows, 1}, {&rows, 2}, {&rows, 3}, {&rows, 4}, {&rows, 0}, {&rows, 1}}, 0,
                              rows.Count(), false);
        break;
    case RawPress::BlockCas:
        s.ExecuteBlockForRows(kRawModifyCas, ModifyCasParams(rows, read), 0, rows.Count(), true);
        break;
    }
    s.CommitRetaining();
    s.FetchIntoBuffer("select * from TOVARY", goods, 1000);
    const double t = w.Seconds();
    if (trips) {
        *trips = link->RoundTrips() - before;
    }
    s.Commit();
    return t;
}

// button_post_checked_* and button_post_cas_* time the same presses (one set of window runs
// serves every row) against a raw anchor that also checks each row before writing it, as the
// press does: by reading it back, or by carrying the values as read in the update's where clause.
void ButtonPostCases(const Options& o, Contenders& c, Report& report, StoreMaker& stores)
{
    for (long n : kButtonSizes) {
        const std::string name = "button_post_" + ShortCount(n);
        const std::string checkedName = "button_post_checked_" + ShortCount(n);
        const std::string casName = "button_post_cas_" + ShortCount(n);
        const bool plain = Wanted(o, name);
        const bool checked = Wanted(o, checkedName);
        const bool cas = Wanted(o, casName);
        if (n > o.maxRows || !(plain || checked || cas)) {
            continue;
        }
        const std::string file = stores.ForPosting(n);
        const StoreLocation where = Embedded(file);
        std::vector<std::string> kinds;
        if (c.raw && plain) {
            kinds.push_back("raw");
        }
        if (c.raw && checked) {
            kinds.push_back("raw_checked");
        }
        if (c.raw && cas) {
            kinds.push_back("raw_cas");
        }
        if (c.ours) {
            kinds.push_back("ours");
        }
        for (long k : kButtonChanges) {
            if (k > n || k > o.maxChanges) {
                continue;
            }
            auto m = Rounds(o,
                            plain         ? name
                                : checked ? checkedName
                                          : casName,
                            kinds, [&](const std::string& kind) {
                                const RawPress how = kind == "raw_checked" ? RawPress::ReadBack
                                    : kind == "raw_cas"                    ? RawPress::Cas
                                                                           : RawPress::Plain;
                                const double t =
                                    kind == "ours" ? WindowPostOnce(file, k, n) : RawButtonPostOnce(where, k, how);
                                // modifications leave nothing to put back but their old record versions
                                Restore(where, Change::Modify, PostPlan{}, RecordSet{});
                                return t;
                            });
            if (plain) {
                Result r{name, k};
                r.raw = m["raw"];
                r.ours = m["ours"];
                report.Add(r);
            }
            if (checked) {
                Result r{checkedName, k};
                r.raw = m["raw_checked"];
                r.ours = m["ours"];
                report.Add(r);
            }
            if (cas) {
                Result r{casName, k};
                r.raw = m["raw_cas"];
                r.ours = m["ours"];
                report.Add(r);
            }
        }
    }
}

// ---- the slow link: a till reaching the server over a VPN (20 ms a round trip) ----------------

const long kSlowRows = 10000;
const long kSlowChanges[] = {1, 100, 1000};

double MedianTrips(const std::vector<long long>& trips)
{
    std::vector<double> values(trips.begin(), trips.end());
    return MedianOf(values);
}

// The start until the window shows rows, and the press with K edited rows, through a slow link to
// the private server: ours (the real window, the link inside its child), the raw client one
// statement a row, and the raw client with many rows per EXECUTE BLOCK; with the round trips each
// waited for. slow_button_post_cas: the same presses against raw clients that check each row
// (compare-and-set: the values as read in the where clause), as the press does.
void SlowLinkCases(const Options& o, Contenders& c, Report& report, StoreMaker& stores, const fbtest::FbServer& server)
{
    const bool start = Wanted(o, "slow_startup");
    const bool plain = Wanted(o, "slow_button_post");
    const bool cas = Wanted(o, "slow_button_post_cas");
    // --max-rows leaves out the start (of kSlowRows deliveries) and the presses of more changes
    if (!(start || plain || cas)) {
        return;
    }
    const std::string file = stores.ForPosting(kSlowRows);
    const SlowServer slow{server.Port(), server.Password()};
    fbtest::SlowLink link(server.Port(), kSlowOneWay);
    StoreLocation where = Embedded(file);
    where.host = "127.0.0.1";
    where.port = link.Port();
    where.password = server.Password();
    StoreLocation direct = where;
    direct.port = server.Port();

    std::map<std::string, std::vector<long long>> trips;
    auto counted = [&](const std::string& kind, std::optional<long long> told) {
        if (!told) {
            throw std::runtime_error(kind + ": no round trips told");
        }
        trips[kind].push_back(*told);
    };
    auto tripsOf = [&](const std::string& kind) -> std::optional<long long> {
        if (trips[kind].empty()) {
            return std::nullopt;
        }
        return static_cast<long long>(MedianTrips(trips[kind]));
    };
    if (start && kSlowRows <= o.maxRows) {
        std::vector<std::string> kinds;
        if (c.raw) {
            kinds.push_back("bare");
        }
        if (c.ours) {
            kinds.push_back("ours");
        }
        trips.clear();
        auto m = Rounds(o, "slow_startup", kinds, [&](const std::string& kind) {
            std::optional<long long> told;
            const double t = StartupOnce(kind, file, "", slow, &told);
            counted(kind, told);
            return t;
        });
        Result r{"slow_startup", kSlowRows};
        r.raw = m["bare"];
        r.ours = m["ours"];
        r.rawTrips = tripsOf("bare");
        r.oursTrips = tripsOf("ours");
        report.Add(r);
    }
    for (long k : kSlowChanges) {
        if (k > o.maxChanges || !(plain || cas)) {
            continue;
        }
        std::vector<std::string> kinds;
        if (c.raw && plain) {
            kinds.insert(kinds.end(), {"raw", "block"});
        }
        if (c.raw && cas) {
            kinds.insert(kinds.end(), {"raw_cas", "block_cas"});
        }
        if (c.ours) {
            kinds.push_back("ours");
        }
        trips.clear();
        auto m = Rounds(o, plain ? "slow_button_post" : "slow_button_post_cas", kinds, [&](const std::string& kind) {
            std::optional<long long> told;
            double t = 0;
            if (kind == "ours") {
                t = WindowPostOnce(file, k, kSlowRows, slow, &told);
            } else {
                const RawPress how = kind == "raw" ? RawPress::Plain
                    : kind == "block"              ? RawPress::Block
                    : kind == "raw_cas"            ? RawPress::Cas
                                                   : RawPress::BlockCas;
                long long n = 0;
                t = RawButtonPostOnce(where, k, how, &link, &n);
                told = n;
            }
            counted(kind, told);
            // straight to the server: putting the store back is not what is measured
            Restore(direct, Change::Modify, PostPlan{}, RecordSet{});
            return t;
        });
        // ours against one pair of anchors: the per-row loop and the block floor
        const auto add = [&](const char* name, const char* raw, const char* block) {
            Result r{name, k};
            r.ours = m["ours"];
            r.raw = m[raw];
            r.block = m[block];
            r.oursTrips = tripsOf("ours");
            r.rawTrips = tripsOf(raw);
            r.blockTrips = tripsOf(block);
            report.Add(r);
        };
        if (plain) {
            add("slow_button_post", "raw", "block");
        }
        if (cas) {
            add("slow_button_post_cas", "raw_cas", "block_cas");
        }
    }
}

struct WindowMemory {
    double loaded = 0; // every delivery fetched
    double posted = 0; // and then one of them modified and posted
};

WindowMemory WindowMemoryOnce(const std::string& file, long n)
{
    const std::string out =
        ChildProcess::Run({SelfPath(), "--child-window", "memory"}, WindowEnvironment(file), "", 900);
    long rows = 0;
    long loaded = 0;
    long posted = 0;
    if (std::sscanf(out.c_str(), "rows %ld rss_loaded %ld rss_posted %ld", &rows, &loaded, &posted) != 3 || rows != n) {
        throw std::runtime_error("the window child said: " + out);
    }
    return {static_cast<double>(loaded), static_cast<double>(posted)};
}

// The raw anchor's resident size with every row held, in a child of its own; attached: the
// child still holds its attachment when its size is read.
double RawResident(const std::string& file, long n, bool attached = false)
{
    const std::string out =
        ChildProcess::Run({SelfPath(), "--child-memory", attached ? "raw_attached" : "raw", file, std::to_string(n)},
                          ChildProcess::Environment({{"QT_QPA_PLATFORM", "offscreen"}}), "", 600);
    long rows = 0;
    long hwm = 0;
    long rss = 0;
    if (std::sscanf(out.c_str(), "rows %ld hwm %ld rss %ld", &rows, &hwm, &rss) != 3 || rows != n) {
        throw std::runtime_error("the memory child said: " + out);
    }
    return static_cast<double>(rss);
}

// Bytes a row that the real window holds with the grid attached, after Ctrl+End, and again after
// one post; beside the raw client's messages in a vector. Each less the same process on an empty
// store.
void WindowMemoryCases(const Options& o, Contenders& c, Report& report, StoreMaker& stores)
{
    if (!Wanted(o, "memory_window") && !Wanted(o, "memory_window_attached")) {
        return;
    }
    const std::string empty = stores.Deliveries(0);
    for (long n : kMemorySizes) {
        if (n > o.maxRows) {
            continue;
        }
        const std::string file = stores.ForPosting(n);
        Result loaded{"memory_window", n};
        Result posted{"memory_window_post", n};
        // the same window beside a raw client that is still attached, page cache and all
        Result attached{"memory_window_attached", n};
        for (Result* r : {&loaded, &posted, &attached}) {
            r->bytes = true;
            r->perRow = true;
        }
        const double rows = static_cast<double>(n);
        if (c.raw) {
            try {
                loaded.raw = posted.raw = (RawResident(file, n) - RawResident(empty, 0)) / rows;
                attached.raw = (RawResident(file, n, true) - RawResident(empty, 0, true)) / rows;
            } catch (const std::exception& e) {
                std::cerr << "memory_window (raw): " << e.what() << "\n";
            }
        }
        if (c.ours) {
            try {
                const WindowMemory base = WindowMemoryOnce(empty, 0);
                const WindowMemory full = WindowMemoryOnce(file, n);
                loaded.ours = attached.ours = (full.loaded - base.loaded) / rows;
                posted.ours = (full.posted - base.posted) / rows;
                Restore(Embedded(file), Change::Modify, PostPlan{}, RecordSet{});
            } catch (const std::exception& e) {
                std::cerr << "memory_window (ours): " << e.what() << "\n";
            }
        }
        report.Add(loaded);
        report.Add(posted);
        report.Add(attached);
    }
}

std::optional<double> HeldBytes(const std::string& kind, const std::string& file, long n, const std::string& empty)
{
    auto hwm = [&](const std::string& f, long rows) {
        const std::string out =
            ChildProcess::Run({SelfPath(), "--child-memory", kind, f, std::to_string(rows)},
                              ChildProcess::Environment({{"QT_QPA_PLATFORM", "offscreen"}}), "", 600);
        long bytes = 0;
        long held = 0;
        if (std::sscanf(out.c_str(), "rows %ld hwm %ld", &held, &bytes) != 2 || held != rows) {
            throw std::runtime_error("the memory child said: " + out);
        }
        return static_cast<double>(bytes);
    };
    try {
        return hwm(file, n) - hwm(empty, 0);
    } catch (const std::exception& e) {
        std::cerr << "memory (" << kind << "): " << e.what() << "\n";
        return std::nullopt;
    }
}

void MemoryCases(const Options& o, Contenders& c, Report& report, StoreMaker& stores)
{
    if (!Wanted(o, "memory")) {
        return;
    }
    const std::string empty = stores.Deliveries(0);
    for (long n : kMemorySizes) {
        if (n > o.maxRows) {
            continue;
        }
        const std::string file = stores.Deliveries(n);
        Result r{"memory", n};
        r.bytes = true;
        if (c.raw) {
            r.raw = HeldBytes("raw", file, n, empty);
        }
        if (c.ours) {
            r.ours = HeldBytes("ours", file, n, empty);
        }
        if (c.qt) {
            r.qt = HeldBytes("qt", file, n, empty);
        }
        report.Add(r);
    }
}

// The items of a comma-separated list.
std::set<std::string> CommaList(const std::string& text)
{
    std::set<std::string> items;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        items.insert(item);
    }
    return items;
}

Options Parse(int argc, char** argv)
{
    Options o;
    bool seeded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                throw std::runtime_error(a + " needs a value");
            }
            return argv[++i];
        };
        if (a == "--max-rows") {
            o.maxRows = std::stol(value());
        } else if (a == "--max-changes") {
            o.maxChanges = std::stol(value());
        } else if (a == "--out") {
            o.out = value();
        } else if (a == "--runs") {
            o.runs = std::max(5, std::stoi(value()));
        } else if (a == "--only") {
            o.only.merge(CommaList(value()));
        } else if (a == "--who") {
            // For profiling one contender: --who ours
            o.who = CommaList(value());
        } else if (a == "--seed") {
            o.seed = static_cast<unsigned>(std::stoul(value()));
            seeded = true;
        } else if (a == "--no-tcp") {
            o.tcp = false;
        } else if (a == "--port-range") {
            const std::string range = value();
            const size_t dash = range.find('-');
            if (dash == std::string::npos) {
                throw std::runtime_error("--port-range needs A-B, not " + range);
            }
            o.portLow = std::stoi(range.substr(0, dash));
            o.portHigh = std::stoi(range.substr(dash + 1));
            if (o.portLow < 1 || o.portHigh > 65535 || o.portHigh < o.portLow) {
                throw std::runtime_error("--port-range: " + range + " is not a range of ports");
            }
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else {
            throw std::runtime_error("unknown argument " + a + "\n" + kUsage);
        }
    }
    if (!seeded) {
        o.seed = std::random_device{}();
    }
    if (o.out.empty()) {
        o.out = BenchDir() + "/summary.csv";
    }
    if (o.maxChanges < 0 || o.maxChanges > o.maxRows) {
        o.maxChanges = o.maxRows;
    }
    return o;
}

int RunAll(int argc, char** argv)
{
    const Options o = Parse(argc, argv);
    if (o.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Shuffler().seed(o.seed);
    std::printf("seed %u (the contenders' order in each round; --seed %u repeats it)\n", o.seed, o.seed);
    QApplication app(argc, argv);
    PrepareEngine();
    StoreMaker stores(BenchDir());

    Contenders c;
    if (o.who.count("ours")) {
        c.ours = MakeOursContender();
        if (!c.ours) {
            std::cerr << "built without our data path (SKLAD_BENCH_OURS=OFF): only the anchors run\n";
        }
    }
    if (o.who.count("raw")) {
        c.raw = std::make_unique<RawContender>();
    }
    if (o.who.count("qt")) {
        c.qt = std::make_unique<QtContender>();
    }
    Report report;

    std::map<long, StoreLocation> embedded;
    for (long n : kSizes) {
        if (n <= o.maxRows) {
            embedded[n] = Embedded(stores.Deliveries(n));
        }
    }
    long postSize = 0;
    for (long k : kChanges) {
        if (k <= o.maxRows) {
            postSize = k;
        }
    }
    const std::optional<StoreLocation> posting =
        postSize > 0 ? std::optional<StoreLocation>(Embedded(stores.ForPosting(postSize))) : std::nullopt;

    ReadCases(o, c, report, "", embedded);
    if (posting) {
        PostCases(o, c, report, "", *posting);
    }
    ButtonPostCases(o, c, report, stores);
    MemoryCases(o, c, report, stores);
    WindowMemoryCases(o, c, report, stores);
    StartupCases(o, c, report, stores);

    bool anyTcp = false;
    for (const char* name : {"open_tcp", "first_screen_tcp", "all_rows_tcp", "post_insert_tcp", "post_modify_tcp",
                             "post_delete_tcp", "edit_post_insert_tcp", "edit_post_modify_tcp", "edit_post_delete_tcp",
                             "post_mod_checked_tcp", "post_del_checked_tcp", "post_mod_cas_tcp", "post_del_cas_tcp",
                             "slow_startup", "slow_button_post", "slow_button_post_cas"}) {
        anyTcp = anyTcp || Wanted(o, name);
    }
    if (o.tcp && anyTcp) {
        // The embedded engine of this process has let go of every store: the server may take them.
        fbtest::FbServer server(o.portLow > 0 ? fbtest::PortRange{o.portLow, o.portHigh} : fbtest::PortRange{});
        auto remote = [&](StoreLocation l) {
            l.host = "127.0.0.1";
            l.port = server.Port();
            l.password = server.Password();
            return l;
        };
        std::map<long, StoreLocation> tcp;
        for (const auto& [n, l] : embedded) {
            tcp[n] = remote(l);
        }
        ReadCases(o, c, report, "_tcp", tcp);
        if (posting) {
            PostCases(o, c, report, "_tcp", remote(*posting));
        }
        SlowLinkCases(o, c, report, stores, server);
        server.Stop();
    }

    report.PrintTable();
    std::printf("\nQt's model posts at most %ld changes: its insertRecord grows with K squared.\n", kQtMaxChanges);
    report.WriteCsv(o.out);
    std::printf("CSV: %s\n", o.out.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    try {
        if (argc >= 2 && std::strcmp(argv[1], "--child-memory") == 0) {
            return MemoryChild(argc, argv);
        }
        if (argc >= 3 && std::strcmp(argv[1], "--child-window") == 0) {
            return RunProgramWindowChild(argc, argv);
        }
        if (argc >= 3 && std::strcmp(argv[1], "--child-startup") == 0) {
            if (std::strcmp(argv[2], "bare") == 0) {
                return BareStartupChild(argc, argv);
            }
            if (std::strcmp(argv[2], "xlib") == 0) {
                return RunXlibStartupChild();
            }
            return RunProgramStartupChild(argc, argv);
        }
        return RunAll(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "sklad-bench: " << e.what() << "\n";
        return 1;
    }
}
