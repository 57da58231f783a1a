/*
 * Owns one Firebird connection and the prepared statements cached on it. Attach and Create make
 * the handle; Start, Kept, Ping, Describe and ExecuteImmediate need it and throw UsageError
 * without it. Each engine call fills a Status that is then checked, so a failure becomes an
 * exception naming the operation. Cached statements belong to the connection, so each way of
 * ending it deals with them before the handle goes: freed while it still works, abandoned when it
 * is lost.
 */
#include "platform/db/fb/Attachment.h"

#include "platform/db/fb/ParameterBlock.h"
#include "platform/db/fb/ServerCall.h"
#include "platform/db/fb/Status.h"
#include "platform/db/fb/Transaction.h"

#include <utility>

namespace fb {

Attachment::~Attachment()
{
    if (!m_handle) {
        return;
    }
    FreeKept();
    try {
        Status st;
        OnServer([&] { m_handle->detach(&st); });
        // A successful detach has already released the interface; after a failed one the reference
        // is still ours and has to be released here.
        if (st.Failed()) {
            m_handle->release();
        }
    } catch (...) {
    }
    m_handle = nullptr;
}

Attachment::Attachment(Attachment&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_kept(std::move(other.m_kept))
{
    // A moved-from map is only promised to be valid, not empty, so it is cleared: other must not
    // hold statements of a connection it no longer owns.
    other.m_kept.clear();
}

Attachment& Attachment::operator=(Attachment&& other) noexcept
{
    if (this != &other) {
        // The previous connection moves into a local, which detaches it at the end of this block,
        // when the new handle and statements are already in place. A failure of that detach is
        // swallowed by the destructor.
        Attachment old(std::move(*this));
        m_handle = std::exchange(other.m_handle, nullptr);
        m_kept = std::move(other.m_kept);
        other.m_kept.clear();
    }
    return *this;
}

// The key is the exact text, so a difference in spacing prepares a second statement. On a hit tra
// is not used. The reference stays good while other statements are added, because each one lives
// behind its own pointer, but ends with FreeKept or AbandonKept.
Statement& Attachment::Kept(Firebird::ITransaction* tra, const std::string& text)
{
    if (!m_handle) {
        throw UsageError("Attachment::Kept: not attached");
    }
    if (const auto it = m_kept.find(text); it != m_kept.end()) {
        return *it->second;
    }
    // Prepared before the map is touched: if the prepare throws, no empty entry is left for the
    // next call to find.
    auto stmt = std::make_unique<Statement>(Statement::Prepare(m_handle, tra, text));
    return *m_kept.emplace(text, std::move(stmt)).first->second;
}

void Attachment::FreeKept() noexcept
{
    // each statement's destructor frees it, swallowing a failure
    m_kept.clear();
}

void Attachment::AbandonKept() noexcept
{
    // Each statement has to let go first, since clear runs the destructors, which would otherwise
    // try to free it over a connection that is gone.
    for (auto& [text, stmt] : m_kept) {
        stmt->Abandon();
    }
    m_kept.clear();
}

namespace {

// Shared by Attach and Create. The parameter block is binary and is passed with its length, so
// zero bytes inside it are kept, while the name ends at its first zero byte.
Firebird::IAttachment* open(bool create, const std::string& name, const std::string& dpb, const char* operation)
{
    Ptr<Firebird::IProvider> provider(Master()->getDispatcher());
    Status st;
    const auto* bytes = reinterpret_cast<const unsigned char*>(dpb.data());
    const auto length = static_cast<unsigned>(dpb.size());
    Firebird::IAttachment* att = nullptr;
    OnServer([&] {
        att = create ? provider->createDatabase(&st, name.c_str(), length, bytes)
                     : provider->attachDatabase(&st, name.c_str(), length, bytes);
    });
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

Transaction Attachment::Start(const std::string& tpb, const char* operation)
{
    if (!m_handle) {
        throw UsageError(std::string(operation) + ": not attached");
    }
    Status st;
    Firebird::ITransaction* tr = nullptr;
    OnServer([&] {
        tr = m_handle->startTransaction(&st, static_cast<unsigned>(tpb.size()),
                                        reinterpret_cast<const unsigned char*>(tpb.data()));
    });
    // Checked before the wrapper is made, so a failed start never yields a Transaction around a
    // null handle.
    st.Check(operation);
    return Transaction(tr);
}

void ExecuteImmediate(Firebird::IAttachment* att, Firebird::ITransaction* tr, const std::string& sql, unsigned dialect,
                      const char* operation)
{
    Status st;
    OnServer([&] {
        // The four nulls are the input and output metadata and buffers: the statement takes no
        // parameters and returns no row.
        att->execute(&st, tr, static_cast<unsigned>(sql.size()), sql.c_str(), dialect, nullptr, nullptr, nullptr,
                     nullptr);
    });
    st.Check(operation);
}

void Attachment::ExecuteImmediate(Firebird::ITransaction* tr, const std::string& sql, unsigned dialect,
                                  const char* operation)
{
    if (!m_handle) {
        throw UsageError(std::string(operation) + ": not attached");
    }
    // The fb:: is needed: inside the class the plain name finds the member overloads and hides the
    // free function.
    fb::ExecuteImmediate(m_handle, tr, sql, dialect, operation);
}

// Stops at the first statement that throws. What ran before it stays pending in tr, and the caller
// decides whether to commit or roll back.
void Attachment::ExecuteScript(Firebird::ITransaction* tr, const std::vector<std::string>& statements,
                               const char* operation)
{
    for (const std::string& statement : statements) {
        ExecuteImmediate(tr, statement, 3, operation);
    }
}

std::string MakeDpb(const DpbOptions& options)
{
    ParameterBlock dpb(ParameterBlock::Kind::Connection);
    dpb.Add("user_name", options.user);
    if (!options.password.empty()) {
        dpb.Add("password", options.password);
    }
    dpb.Add("lc_ctype", "WIN1251");
    dpb.Add("sql_dialect", 3);
    // A page size marks the block as one for creating a database: 8192 adds the size, character
    // set and dialect of the new file, and 0 leaves all three out.
    if (options.pageSize > 0) {
        dpb.Add("page_size", options.pageSize);
        dpb.Add("set_db_charset", "WIN1251");
        dpb.Add("set_db_sql_dialect", 3);
    }
    if (options.plainPath) {
        dpb.Add("config", "Providers=Engine12");
    }
    return dpb.Bytes();
}

void Attachment::Ping(const char* operation)
{
    if (!m_handle) {
        throw UsageError(std::string(operation) + ": not attached");
    }
    Status st;
    OnServer([&] { m_handle->ping(&st); });
    st.Check(operation);
}

Attachment::Identity Attachment::Describe(const char* operation)
{
    if (!m_handle) {
        throw UsageError(std::string(operation) + ": not attached");
    }
    const unsigned char items[] = {isc_info_attachment_id, isc_info_creation_date, isc_info_end};
    unsigned char answer[64] = {};
    Status st;
    OnServer([&] { m_handle->getInfo(&st, sizeof items, items, sizeof answer, answer); });
    st.Check(operation);
    // each item: its code, a length of two bytes (little-endian), and that many bytes
    Identity identity;
    std::size_t at = 0;
    // The three bytes of code and length must fit before they are read; the check below does the
    // same for the value. A length of 04 00 means 4 bytes, so the next item starts 7 bytes further
    // on.
    while (at + 3 <= sizeof answer && answer[at] != isc_info_end) {
        const unsigned item = answer[at];
        const std::size_t length = answer[at + 1] | (std::size_t{answer[at + 2]} << 8);
        const unsigned char* value = answer + at + 3;
        if (at + 3 + length > sizeof answer) {
            break;
        }
        if (item == isc_info_attachment_id) {
            // The number is little-endian: 2A 01 00 00 gives 42 + 256 = 298. The limit of 8 keeps
            // the shift within 64 bits.
            for (std::size_t i = 0; i < length && i < 8; ++i) {
                identity.id |= std::int64_t{value[i]} << (8 * i);
            }
        } else if (item == isc_info_creation_date) {
            identity.created.assign(reinterpret_cast<const char*>(value), length);
        } else {
            break; // an error or truncation item: nothing more to read
        }
        at += 3 + length;
    }
    return identity;
}

// Unlike the destructor, reports a failure. The handle is then kept, so the object still counts as
// attached, but its cached statements are already freed. Does nothing when not attached.
void Attachment::Detach(const char* operation)
{
    if (!m_handle) {
        return;
    }
    FreeKept();
    Status st;
    OnServer([&] { m_handle->detach(&st); });
    st.Check(operation);
    m_handle = nullptr;
}

void Attachment::Drop()
{
    if (!m_handle) {
        return;
    }
    FreeKept();
    Status st;
    m_handle->dropDatabase(&st);
    st.Check("Attachment::dropDatabase");
    // Reached only when the drop succeeded, which also released the interface; after a failure the
    // handle stays and the database is still attached.
    m_handle = nullptr;
}

// Asks nothing of the server: the statements let go first, then the local reference is released.
// Harmless when there is no handle.
void Attachment::Abandon()
{
    AbandonKept();
    if (m_handle) {
        m_handle->release();
        m_handle = nullptr;
    }
}

void Attachment::ExecuteImmediate(const Transaction& tr, const std::string& sql, unsigned dialect,
                                  const char* operation)
{
    ExecuteImmediate(tr.get(), sql, dialect, operation);
}

void Attachment::ExecuteScript(const Transaction& tr, const std::vector<std::string>& statements, const char* operation)
{
    ExecuteScript(tr.get(), statements, operation);
}

Statement& Attachment::Kept(const Transaction& tra, const std::string& text)
{
    return Kept(tra.get(), text);
}

} // namespace fb
