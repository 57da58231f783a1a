#include "platform/db/fb/Status.h"

#include <string>
#include <vector>

namespace fb {

Firebird::IMaster* Master()
{
    static Firebird::IMaster* master = Firebird::fb_get_master_interface();
    return master;
}

Firebird::IUtil* Util()
{
    static Firebird::IUtil* util = Master()->getUtilInterface();
    return util;
}

Status::Status() : m_status(Master()->getStatus()), m_wrapper(m_status) {}

Status::~Status()
{
    m_status->dispose();
}

bool Status::Failed() const
{
    return (m_status->getState() & Firebird::IStatus::STATE_ERRORS) != 0;
}

void Status::Check(const char* operation)
{
    if (Failed()) {
        throw Error(operation);
    }
}

DatabaseError Status::Error(const char* operation)
{
    return ErrorFromVector(operation, m_status->getErrors());
}

DatabaseError ErrorFromVector(const char* operation, const ISC_STATUS* vector)
{
    std::vector<std::intptr_t> codes;
    // Walk the vector: clusters of (tag, value...) ending with isc_arg_end.
    for (const ISC_STATUS* p = vector; p && *p != isc_arg_end;) {
        const ISC_STATUS tag = *p++;
        switch (tag) {
        case isc_arg_gds:
            codes.push_back(static_cast<std::intptr_t>(*p++));
            break;
        case isc_arg_cstring:
            p += 2;
            break;
        default:
            ++p;
            break;
        }
    }

    std::string text;
    const ISC_STATUS* cursor = vector;
    char buffer[1024];
    while (cursor && fb_interpret(buffer, sizeof buffer, &cursor) > 0) {
        if (!text.empty()) {
            text += " | ";
        }
        text += buffer;
    }
    if (text.empty()) {
        text = "unknown error";
    }

    char state[FB_SQLSTATE_SIZE] = {};
    fb_sqlstate(state, vector);
    const int sqlCode = static_cast<int>(isc_sqlcode(vector));
    return DatabaseError(operation, text, std::move(codes), sqlCode, state);
}

} // namespace fb
