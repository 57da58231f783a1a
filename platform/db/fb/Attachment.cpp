#include "platform/db/fb/Attachment.h"

#include "platform/db/fb/Status.h"
#include "platform/db/fb/Transaction.h"

#include <utility>

namespace fb {

Attachment::~Attachment()
{
    if (!m_handle) {
        return;
    }
    try {
        Status st;
        m_handle->detach(&st);
        if (st.Failed()) {
            m_handle->release();
        }
    } catch (...) {
    }
    m_handle = nullptr;
}

Attachment::Attachment(Attachment&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}

Attachment& Attachment::operator=(Attachment&& other) noexcept
{
    if (this != &other) {
        Attachment old(std::move(*this));
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

namespace {

Firebird::IAttachment* open(bool create, const std::string& name, const std::string& dpb,
                            const char* operation)
{
    Ptr<Firebird::IProvider> provider(Master()->getDispatcher());
    Status st;
    const auto* bytes = reinterpret_cast<const unsigned char*>(dpb.data());
    const auto length = static_cast<unsigned>(dpb.size());
    Firebird::IAttachment* att = create ? provider->createDatabase(&st, name.c_str(), length, bytes)
                                        : provider->attachDatabase(&st, name.c_str(), length, bytes);
    st.Check(operation);
    return att;
}

} // namespace

Attachment Attachment::Attach(const std::string& name, const std::string& dpb, const char* operation)
{
    return Attachment(open(false, name, dpb, operation));
}

Attachment Attachment::Create(const std::string& name, const std::string& dpb, const char* operation)
{
    return Attachment(open(true, name, dpb, operation));
}

Transaction Attachment::Start(const std::string& tpb)
{
    if (!m_handle) {
        throw UsageError("Attachment::startTransaction: not attached");
    }
    Status st;
    Firebird::ITransaction* tr = m_handle->startTransaction(
        &st, static_cast<unsigned>(tpb.size()), reinterpret_cast<const unsigned char*>(tpb.data()));
    st.Check("Transaction::start");
    return Transaction(tr);
}

void ExecuteImmediate(Firebird::IAttachment* att, Firebird::ITransaction* tr, const std::string& sql,
                      unsigned dialect, const char* operation)
{
    Status st;
    att->execute(&st, tr, static_cast<unsigned>(sql.size()), sql.c_str(), dialect, nullptr, nullptr, nullptr,
                 nullptr);
    st.Check(operation);
}

void Attachment::ExecuteImmediate(Firebird::ITransaction* tr, const std::string& sql, unsigned dialect,
                                  const char* operation)
{
    if (!m_handle) {
        throw UsageError(std::string(operation) + ": not attached");
    }
    fb::ExecuteImmediate(m_handle, tr, sql, dialect, operation);
}

void Attachment::ExecuteScript(Firebird::ITransaction* tr, const std::string& script, const char* operation)
{
    for (const std::string& statement : SplitScript(script)) {
        ExecuteImmediate(tr, statement, 3, operation);
    }
}

void AppendDpbString(std::string& dpb, unsigned char tag, const std::string& value)
{
    dpb.push_back(static_cast<char>(tag));
    dpb.push_back(static_cast<char>(value.size()));
    dpb += value;
}

void AppendDpbInt(std::string& dpb, unsigned char tag, int value)
{
    dpb.push_back(static_cast<char>(tag));
    dpb.push_back(4);
    for (int i = 0; i < 4; ++i) {
        dpb.push_back(static_cast<char>((static_cast<unsigned>(value) >> (8 * i)) & 0xFF));
    }
}

std::string MakeDpb(const DpbOptions& options)
{
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    AppendDpbString(dpb, isc_dpb_user_name, options.user);
    if (!options.password.empty()) {
        AppendDpbString(dpb, isc_dpb_password, options.password);
    }
    AppendDpbString(dpb, isc_dpb_lc_ctype, "WIN1251");
    AppendDpbInt(dpb, isc_dpb_sql_dialect, 3);
    if (options.pageSize > 0) {
        AppendDpbInt(dpb, isc_dpb_page_size, options.pageSize);
        AppendDpbString(dpb, isc_dpb_set_db_charset, "WIN1251");
        AppendDpbInt(dpb, isc_dpb_set_db_sql_dialect, 3);
    }
    if (options.plainPath) {
        AppendDpbString(dpb, isc_dpb_config, "Providers=Engine12");
    }
    return dpb;
}

std::vector<std::string> SplitScript(const std::string& script)
{
    std::vector<std::string> statements;
    std::string current;
    size_t pos = 0;
    while (pos < script.size()) {
        size_t end = script.find('\n', pos);
        if (end == std::string::npos) {
            end = script.size();
        }
        std::string line = script.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.pop_back();
        }
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line.compare(first, 2, "--") == 0) {
            continue;
        }
        if (!current.empty()) {
            current += '\n';
        }
        current += line;
        if (current.back() == ';') {
            current.pop_back();
            statements.push_back(current);
            current.clear();
        }
    }
    if (current.find_first_not_of(" \t\n") != std::string::npos) {
        statements.push_back(current);
    }
    return statements;
}

void Attachment::Detach(const char* operation)
{
    if (!m_handle) {
        return;
    }
    Status st;
    m_handle->detach(&st);
    st.Check(operation);
    m_handle = nullptr;
}

void Attachment::Drop()
{
    if (!m_handle) {
        return;
    }
    Status st;
    m_handle->dropDatabase(&st);
    st.Check("Attachment::dropDatabase");
    m_handle = nullptr;
}

void Attachment::Abandon()
{
    if (m_handle) {
        m_handle->release();
        m_handle = nullptr;
    }
}

} // namespace fb
