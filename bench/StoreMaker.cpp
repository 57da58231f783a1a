/*
 * Supplies database files with a known number of PRODUCTION rows, reusing one from an earlier run
 * when it still fits. The public makers differ only in the store name and count they pass to Make,
 * which checks the existing file, or else runs sklad-db, swaps the demo deliveries for generated
 * ones and counts the result. Every session here uses a location without a host, so the file is
 * opened through the embedded engine.
 */
#include "bench/StoreMaker.h"

#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "bench/ChildProcess.h"
#include "bench/RawSession.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

std::string StoreFile(const std::string& dir, const std::string& name)
{
    return dir + "/stores/" + name + "/dbase1/VARNOSTEL.GDB";
}

} // namespace

long CountDeliveries(const std::string& databaseFile)
{
    StoreLocation where;
    where.path = databaseFile;
    RawSession s(where);
    RecordSet rows;
    s.Fetch("select count(*) from PRODUCTION", rows);
    // count(*) without grouping returns one row even for an empty table, so row 0 exists.
    return static_cast<long>(rows.Integer(0, 0));
}

// A missing sklad-db is no error yet: stores that already fit can still be used, and Make throws
// only when it has to build one.
StoreMaker::StoreMaker(const std::string& benchDir) : m_dir(benchDir)
{
    const std::string tool = fs::path(SelfPath()).parent_path().string() + "/sklad-db";
    if (fs::exists(tool)) {
        m_tool = tool;
    }
}

// Undoes the tail StoreFile adds: b/stores/demo/dbase1/VARNOSTEL.GDB gives b/stores/demo.
std::string StoreMaker::DriveC(const std::string& databaseFile)
{
    return fs::path(databaseFile).parent_path().parent_path().string();
}

std::string StoreMaker::Deliveries(long deliveries)
{
    return Make(std::to_string(deliveries), deliveries, false);
}

std::string StoreMaker::ForPosting(long deliveries)
{
    // The prefix gives posting its own folder, so 10000 maps to post-10000 and the changes never
    // reach the store Deliveries uses.
    return Make("post-" + std::to_string(deliveries), deliveries, false);
}

std::string StoreMaker::Demo()
{
    return Make("demo", -1, true);
}

std::string StoreMaker::Make(const std::string& name, long deliveries, bool demo)
{
    const std::string file = StoreFile(m_dir, name);
    if (fs::exists(file)) {
        try {
            // An existing demo store is taken without opening it. For the others, a wrong count
            // falls through to the rebuild just as an unreadable file does.
            if (demo || CountDeliveries(file) == deliveries) {
                return file;
            }
        } catch (const std::exception& e) {
            std::cerr << "store " << file << " is unreadable, making it again: " << e.what() << "\n";
        }
    }
    fs::create_directories(fs::path(file).parent_path());
    fs::remove(file);
    std::cerr << "making store " << name << " ..." << std::endl;
    if (m_tool.empty()) {
        throw std::runtime_error("making a store needs sklad-db next to sklad-bench");
    }
    // The demo store gives the goods and suppliers the program opens at start; its few demo
    // deliveries go, so that the store holds exactly the generated ones.
    const std::vector<std::string> env = ChildProcess::Environment({});
    ChildProcess::Run({m_tool, "--demo", "--database", file}, env, "", 600);
    if (!demo) {
        {
            // The inner scope ends this session before sklad-db is started on the same file.
            StoreLocation where;
            where.path = file;
            RawSession s(where);
            s.ExecuteImmediate("delete from PRODUCTION");
            s.Commit();
        }
        // For 0 the store stays empty after the delete, as the memory cases need for their
        // baseline.
        if (deliveries > 0) {
            ChildProcess::Run({m_tool, "--deliveries", std::to_string(deliveries), "--database", file}, env, "", 1800);
        }
    }
    if (!demo && CountDeliveries(file) != deliveries) {
        throw std::runtime_error("store " + file + " does not hold " + std::to_string(deliveries) + " rows");
    }
    return file;
}

} // namespace bench
