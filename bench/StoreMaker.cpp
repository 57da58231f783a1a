#include "bench/StoreMaker.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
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

// The statements of the store's DDL script: each ends with ";" at the end of a line.
std::vector<std::string> Statements(const std::string& script)
{
    std::vector<std::string> out;
    std::istringstream in(script);
    std::string line;
    std::string current;
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line.compare(first, 2, "--") == 0) {
            continue;
        }
        const size_t last = line.find_last_not_of(" \t\r");
        if (line[last] == ';') {
            current += line.substr(0, last);
            out.push_back(current);
            current.clear();
        } else {
            current += line + "\n";
        }
    }
    return out;
}

} // namespace

long CountDeliveries(const std::string& databaseFile)
{
    StoreLocation where;
    where.path = databaseFile;
    RawSession s(where);
    RecordSet rows;
    s.Fetch("select count(*) from PRODUCTION", rows);
    return static_cast<long>(rows.Integer(0, 0));
}

StoreMaker::StoreMaker(const std::string& benchDir) : m_dir(benchDir)
{
    const std::string tool = fs::path(SelfPath()).parent_path().string() + "/sklad-db";
    if (fs::exists(tool)) {
        m_tool = tool;
    }
}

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
    if (!m_tool.empty()) {
        // The demo store gives the goods and suppliers the program opens at start; its few demo
        // deliveries go, so that the store holds exactly the generated ones.
        const std::vector<std::string> env = ChildProcess::Environment({});
        ChildProcess::Run({m_tool, "--demo", "--database", file}, env, "", 600);
        if (!demo) {
            {
                StoreLocation where;
                where.path = file;
                RawSession s(where);
                s.ExecuteImmediate("delete from PRODUCTION");
                s.Commit();
            }
            if (deliveries > 0) {
                ChildProcess::Run({m_tool, "--deliveries", std::to_string(deliveries), "--database", file}, env,
                                  "", 1800);
            }
        }
    } else if (demo) {
        throw std::runtime_error("the demo store needs sklad-db next to sklad-bench");
    } else {
        Generate(file, deliveries);
    }
    if (!demo && CountDeliveries(file) != deliveries) {
        throw std::runtime_error("store " + file + " does not hold " + std::to_string(deliveries) + " rows");
    }
    return file;
}

void StoreMaker::Generate(const std::string& file, long deliveries)
{
    std::ifstream in(std::string(SKLAD_BENCH_SOURCE_DIR) + "/data/store.sql");
    if (!in) {
        throw std::runtime_error("no data/store.sql to make a store from");
    }
    std::stringstream script;
    script << in.rdbuf();
    RawSession::CreateDatabase(file);
    StoreLocation where;
    where.path = file;
    RawSession s(where);
    for (const std::string& statement : Statements(script.str())) {
        s.ExecuteImmediate(statement);
    }
    s.Commit();

    RecordSet rows;
    s.Fetch("select KODTOV, KODPOSTAVSC, KOLIC, DATPOST, SROKREAL from PRODUCTION", rows);
    const long batch = 100000;
    for (long start = 0; start < deliveries; start += batch) {
        const long count = std::min(batch, deliveries - start);
        rows.bytes.assign(static_cast<size_t>(count) * rows.length, 0);
        for (long i = 0; i < count; ++i) {
            const long k = start + i;
            const size_t r = static_cast<size_t>(i);
            rows.SetInteger(r, 0, k % 30000 + 1);
            rows.SetInteger(r, 1, k / 30000 + 1);
            rows.SetInteger(r, 2, 1 + (k * 37) % 500);
            // DATPOST: days of 2024 (ISC_DATE counts from 17 November 1858).
            const ISC_DATE day = static_cast<ISC_DATE>(60310 + k % 365);
            std::memcpy(rows.Row(r) + rows.columns[3].offset, &day, sizeof day);
            rows.SetInteger(r, 4, 10 + k % 90);
        }
        s.ExecuteForRows("insert into PRODUCTION (KODTOV, KODPOSTAVSC, KOLIC, DATPOST, SROKREAL) values (?, ?, ?, ?, ?)",
                         rows, 0, static_cast<size_t>(count), {0, 1, 2, 3, 4});
        s.Commit();
    }
}

} // namespace bench
