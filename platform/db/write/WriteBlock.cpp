/*
 * Applies one write statement to many rows per round trip by wrapping it in a Firebird execute
 * block, optionally reading and locking each row first to compare it with its values as read. The
 * constructor turns positional markers into block variables, decides which inputs a row needs and
 * estimates how many rows fit. Run then takes the rows in chunks: it gets a block prepared for the
 * chunk's size, copies the rows into its message and executes it. The block's one output row says
 * which row stopped it, or 0, and why. Row limits learned from the engine are shared between
 * objects through a map under a mutex.
 */
#include "platform/db/write/WriteBlock.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/db/sql/SqlLexer.h"
#include "platform/db/fb/Win1251.h"

namespace {

// Firebird 3 takes a statement's text, and a message, of up to 64 KB; a little is kept in hand.
constexpr std::size_t kTextLimit = 64000;
constexpr std::size_t kMessageLimit = 64000;

// The block's own names: its input parameters and its output. Our statements' markers never
// take them.
QString InputName(std::size_t row, std::size_t input)
{
    // Rows and inputs count from 1 in the names, so row 0, input 2 is SKLAD$1_3. The name comes
    // without quotes and goes through Quoted, while kFailedRow below already carries its own.
    return QStringLiteral("SKLAD$%1_%2").arg(row + 1).arg(input + 1);
}
const QString kFailedRow = QStringLiteral("\"SKLAD$ROW\"");

QString Quoted(const QString& name)
{
    QString q = name;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

// Rows per block the engine took for a statement's text, where fewer than the size limits
// allow: a request holds 256 contexts, and every statement of a row takes some.
std::mutex g_taughtMutex;
// The reference stays valid, but the map is shared by every WriteBlock in the process: hold
// g_taughtMutex for as long as it is used.
std::map<QString, std::size_t>& Taught()
{
    static std::map<QString, std::size_t> taught;
    return taught;
}

} // namespace

// A block prepared for one fixed number of rows, with the message layouts to run it. Without
// inputs, inMeta and in stay as constructed.
struct WriteBlock::Prepared {
    fb::Statement stmt;
    fb::Metadata inMeta;
    fb::MessageLayout in;
    fb::MessageLayout out;
    std::vector<std::uint8_t> outBuf;
};

// Reaches the assignment of m_usable at the end only if the statement and the check can be
// expressed as a block; each early return skips it. The steps build on each other: Body gives the
// markers their names, the loop over the names settles inputs and variables, and only then can
// Text and RowText be measured.
WriteBlock::WriteBlock(const QString& statement, std::vector<Param> params, const fb::MessageLayout& rowLayout,
                       bool touch, fb::Attachment& att, fb::Transaction& tra, const Check* check)
    : m_params(std::move(params)), m_rowLayout(rowLayout), m_touch(touch), m_att(att), m_tra(tra)
{
    m_checkParams = check ? check->params : 0;
    // the positions: the statement's, the check's own, then the values the check compares
    std::size_t values = 0;
    for (const Check::Column& c : check ? check->columns : std::vector<Check::Column>()) {
        values += c.asRead != kNotCompared ? 1 : 0;
    }
    if (m_checkParams + values > m_params.size()) {
        return;
    }
    // What is left after the check's shares belongs to the statement. With 5 parameters, 1 check
    // parameter and 2 compared columns, the statement has positions 0 and 1, the check 2, and the
    // compared values 3 and 4.
    m_statementParams = m_params.size() - m_checkParams - values;
    if (m_params.size() != rowLayout.Count()) {
        return;
    }
    m_body = Body(statement, 0, m_statementParams, QStringLiteral("SKLAD$P"));
    if (m_body.isEmpty()) {
        return;
    }
    if (check) {
        m_checkBody = Body(check->select, m_statementParams, m_checkParams, QStringLiteral("SKLAD$Q"));
        if (m_checkBody.isEmpty()) {
            return;
        }
        const std::vector<sql::Token> tokens = sql::Tokenize(m_checkBody);
        std::vector<QString> words;
        for (const sql::Token& t : tokens) {
            if (t.Significant()) {
                words.push_back(t.Text(m_checkBody).toString().toUpper());
            }
        }
        // Without the lock another client could change the row between the comparison and the
        // write. The clause goes on a line of its own, so that a line comment ending the select
        // cannot swallow it.
        if (words.size() < 2 || words[words.size() - 2] != QLatin1String("WITH") ||
            words.back() != QLatin1String("LOCK")) {
            m_checkBody += QStringLiteral("\nwith lock");
        }
        m_checkColumns = check->columns;
        for (Check::Column& c : m_checkColumns) {
            if (c.type.isEmpty()) {
                return;
            }
        }
        m_checks = true;
    }
    // A variable for each name of the statement and the check; the inputs of a row: one for each
    // name of the statement, one for each of the check, one for each compared value.
    const std::size_t named = m_statementParams + m_checkParams;
    m_inputOf.assign(m_params.size(), 0);
    for (std::size_t i = 0; i < m_params.size(); ++i) {
        // A variable or input cannot be declared without a type. A name still empty here means the
        // text had fewer markers than values.
        if (m_params[i].type.isEmpty() || (i < named && m_params[i].name.isEmpty())) {
            return;
        }
        // A name repeated within the statement shares one input, and so does one repeated within
        // the check, but the two never share with each other: the same name may carry the edited
        // value in one and the value as read in the other. Such a name takes two inputs and one
        // variable, which RowText assigns anew before each use.
        const bool inCheck = i >= m_statementParams;
        std::size_t input = m_inputs.size();
        for (std::size_t k = 0; i < named && k < m_inputs.size(); ++k) {
            const std::size_t j = m_inputs[k];
            if (j < named && (j >= m_statementParams) == inCheck && m_params[j].name == m_params[i].name) {
                input = k;
                break;
            }
        }
        if (input == m_inputs.size()) {
            m_inputs.push_back(i);
        }
        m_inputOf[i] = input;
        if (i >= named) {
            continue;
        }
        const auto variable = std::find_if(m_variables.begin(), m_variables.end(),
                                           [&](std::size_t j) { return m_params[j].name == m_params[i].name; });
        if (variable == m_variables.end()) {
            m_variables.push_back(i);
        } else if (m_params[*variable].type != m_params[i].type) {
            return; // one name, two types: the statements cannot share the variable
        }
    }
    // A row's message: its slots, each with its null flag, aligned to at most eight bytes.
    for (const std::size_t i : m_inputs) {
        // An estimate on the high side: a slot of 8 bytes counts as 26, so ten of them make 260 a
        // row and let 246 rows into a message.
        m_rowMessage += m_params[i].slot.SlotBytes() + 2 + 16;
    }
    m_fixedBytes = win1251::Encode(Text(0)).size();
    // the text of a row with the longest names a block may have
    m_rowBytes = win1251::Encode(InputsText(99999) + RowText(99999)).size() + 2;
    // The inner min keeps the unsigned subtraction from wrapping when the fixed text alone is over
    // the limit; the result is then 0 rows and the block is not usable. With 300 fixed bytes and
    // 700 a row, the text allows 63700 / 700 = 91 rows, and the smaller of the two limits counts.
    m_maxRows = std::min((kTextLimit - std::min(kTextLimit, m_fixedBytes)) / std::max<std::size_t>(1, m_rowBytes),
                         kMessageLimit / std::max<std::size_t>(1, m_rowMessage));
    m_usable = m_maxRows > 0;
}

WriteBlock::~WriteBlock() = default;

// Names the markers in m_params from position first on and returns the rewritten text; an empty
// result means it cannot be used. A named parameter is copied as it stands, so it refers to the
// variable declared under that name.
QString WriteBlock::Body(const QString& text, std::size_t first, std::size_t count, const QString& prefix)
{
    // The text as it stands, each positional marker made a variable, without a closing semicolon
    // of its own; the block's own goes on a line after it, past a closing comment.
    const std::vector<sql::Token> tokens = sql::Tokenize(text);
    qsizetype end = text.size();
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
        if (!it->Significant()) {
            continue;
        }
        if (it->kind == sql::Token::Kind::Punct && it->Text(text) == u";") {
            // Cutting here also drops any comment that follows the semicolon.
            end = it->begin;
        }
        break;
    }
    QString body;
    std::size_t positional = 0;
    for (const sql::Token& t : tokens) {
        if (t.begin >= end) {
            break;
        }
        if (t.kind == sql::Token::Kind::Param) {
            if (positional >= count) {
                return {}; // more markers than values
            }
            m_params[first + positional].name = prefix + QString::number(positional + 1);
            body += u':' + Quoted(m_params[first + positional].name);
            ++positional;
        } else {
            body += t.Text(text);
        }
    }
    return body;
}

// The value of a position for one row. Positions that share an input give the same name, so the
// value sent is that of the first of them.
QString WriteBlock::InputOf(std::size_t row, std::size_t position) const
{
    return u':' + Quoted(InputName(row, m_inputOf[position]));
}

QString WriteBlock::InputsText(std::size_t row) const
{
    QStringList inputs;
    for (std::size_t k = 0; k < m_inputs.size(); ++k) {
        inputs << Quoted(InputName(row, k)) + u' ' + m_params[m_inputs[k]].type + QStringLiteral(" = ?");
    }
    return inputs.join(QStringLiteral(",\n"));
}

QString WriteBlock::Assignments(std::size_t row, std::size_t first, std::size_t count) const
{
    QString text;
    for (std::size_t i = first; i < first + count; ++i) {
        // Only the position that introduced the input assigns it, so a repeated name is set once
        // per row.
        if (m_inputs[m_inputOf[i]] == i) {
            text += Quoted(m_params[i].name) + QStringLiteral(" = ") + InputOf(row, i) + QStringLiteral(";\n");
        }
    }
    return text;
}

// The order is fixed: the check's values go into the variables, the row is read and compared, and
// only then do the statement's values replace them. Reversed, a name common to both would make the
// check look for the row by its new value.
QString WriteBlock::RowText(std::size_t row) const
{
    QString text;
    if (m_checks) {
        // The row read back and locked: every row the select gives must equal the row as read,
        // column by column as stored (text byte for byte, whatever its collation calls equal).
        text += Assignments(row, m_statementParams, m_checkParams);
        // The counters are shared by all rows of the block and must start at 0 for each. The
        // check's text is joined with + and not passed through arg, which would take a % and digit
        // in it for a placeholder.
        text += QStringLiteral("\"SKLAD$N\" = 0;\n\"SKLAD$SAME\" = 0;\nfor ") + m_checkBody + QStringLiteral("\ninto ");
        QStringList into;
        QStringList same;
        for (std::size_t j = 0; j < m_checkColumns.size(); ++j) {
            const QString v = QStringLiteral("\"SKLAD$C%1\"").arg(j + 1);
            into << u':' + v;
            const Check::Column& c = m_checkColumns[j];
            if (c.asRead == kNotCompared) {
                continue;
            }
            const QString then = InputOf(row, c.asRead);
            if (c.text) {
                // A varchar needs a length of at least 1, even for a column of 0 bytes.
                const QString octets =
                    QStringLiteral(" as varchar(%1) character set octets)").arg(std::max(1u, c.bytes));
                // The lengths are compared as well because SQL pads the shorter string in a
                // comparison. If just one side is null the condition is unknown, and the row does
                // not count as same.
                same << QStringLiteral("((%1 is null and %2 is null) or (octet_length(%1) = octet_length(%2) and "
                                       "cast(%1%3 = cast(%2%3))")
                            .arg(v, then, octets);
            } else {
                // Plain equality would give unknown for two nulls and report an unchanged row as
                // changed.
                same << v + QStringLiteral(" is not distinct from ") + then;
            }
        }
        text += into.join(QStringLiteral(", ")) + QStringLiteral(" do begin\n\"SKLAD$N\" = \"SKLAD$N\" + 1;\n");
        if (same.isEmpty()) {
            text += QStringLiteral("\"SKLAD$SAME\" = \"SKLAD$SAME\" + 1;\n");
        } else {
            text += QStringLiteral("if (") + same.join(QStringLiteral("\nand ")) +
                QStringLiteral(") then \"SKLAD$SAME\" = \"SKLAD$SAME\" + 1;\n");
        }
        // SKLAD$N counts the rows found and SKLAD$SAME those that match. None found gives 1, one
        // found that differs gives 2, and several of which not all match give 3, as with N = 2 and
        // SAME = 1. The exit comes before the row's own statement, so neither it nor any later row
        // is written.
        text += QStringLiteral("end\nif (\"SKLAD$N\" = 0 or \"SKLAD$SAME\" < \"SKLAD$N\") then begin %1 = %2; "
                               "\"SKLAD$HOW\" = iif(\"SKLAD$N\" = 0, 1, iif(\"SKLAD$SAME\" = 0 and \"SKLAD$N\" = 1, "
                               "2, 3)); suspend; exit; end\n")
                    .arg(kFailedRow)
                    .arg(row + 1);
    }
    text += Assignments(row, 0, m_statementParams);
    text += m_body + QStringLiteral("\n;\n");
    // row_count speaks of the latest statement run, so nothing may come between the body and this
    // test. Reason 0 tells Run that the statement did run, unlike the check's reasons 1 to 3.
    if (m_touch) {
        text += QStringLiteral("if (row_count = 0) then begin %1 = %2; \"SKLAD$HOW\" = 0; suspend; exit; end\n")
                    .arg(kFailedRow)
                    .arg(row + 1);
    }
    return text;
}

QString WriteBlock::Text(std::size_t rows) const
{
    QString text = QStringLiteral("execute block ");
    if (!m_inputs.empty()) {
        QStringList inputs;
        for (std::size_t r = 0; r < rows; ++r) {
            inputs << InputsText(r);
        }
        text += QStringLiteral("(\n") + inputs.join(QStringLiteral(",\n")) + QStringLiteral("\n) ");
    }
    text += QStringLiteral("returns (") + kFailedRow + QStringLiteral(" integer, \"SKLAD$HOW\" integer)\nas\n");
    // One declaration for each distinct name, however many rows there are; the rows reuse the
    // variables in turn.
    for (const std::size_t i : m_variables) {
        text += QStringLiteral("declare variable ") + Quoted(m_params[i].name) + u' ' + m_params[i].type +
            QStringLiteral(";\n");
    }
    if (m_checks) {
        text += QStringLiteral("declare variable \"SKLAD$N\" integer;\ndeclare variable \"SKLAD$SAME\" integer;\n");
        for (std::size_t j = 0; j < m_checkColumns.size(); ++j) {
            text += QStringLiteral("declare variable \"SKLAD$C%1\" %2;\n").arg(j + 1).arg(m_checkColumns[j].type);
        }
    }
    text += QStringLiteral("begin\n") + kFailedRow + QStringLiteral(" = 0;\n");
    for (std::size_t r = 0; r < rows; ++r) {
        text += RowText(r);
    }
    // Reached when no row stopped the block: it returns its one output row with row number 0. Run
    // executes the block for an output row, so one must come on this path too.
    text += QStringLiteral("suspend;\nend");
    return text;
}

// Never 0, so that Run always moves forward. The learned limit is looked up by the statement's
// body alone, so blocks with and without a check share it.
std::size_t WriteBlock::RowsFor(std::size_t n) const
{
    std::size_t rows = std::min(n, m_maxRows);
    const std::lock_guard lock(g_taughtMutex);
    if (const auto it = Taught().find(m_body); it != Taught().end()) {
        rows = std::min(rows, it->second);
    }
    return std::max<std::size_t>(rows, 1);
}

WriteBlock::Prepared& WriteBlock::Block(std::size_t rows)
{
    // The subscript creates an empty entry at once. If preparing throws, the entry stays empty,
    // and Run erases it; it is filled only when the block is complete.
    auto& slot = m_blocks[rows];
    if (slot) {
        return *slot;
    }
    auto b = std::make_unique<Prepared>();
    b->stmt = fb::Statement::Prepare(m_att, m_tra, win1251::Encode(Text(rows)));
    std::vector<fb::Column> columns;
    columns.reserve(rows * m_inputs.size());
    for (std::size_t r = 0; r < rows; ++r) {
        for (const std::size_t i : m_inputs) {
            columns.push_back(m_params[i].slot);
        }
    }
    if (!columns.empty()) {
        b->inMeta = fb::BuildMetadata(columns, "ApplyUpdates (block)");
        b->in = fb::MessageLayout::FromMetadata(b->inMeta.get());
    }
    b->out = fb::MessageLayout::FromMetadata(b->stmt.OutputMetadata());
    b->outBuf.assign(b->out.Length(), 0);
    slot = std::move(b);
    return *slot;
}

// Returns how many rows from the start are dealt with. A DatabaseError is handed back in failure,
// and a row that stopped its block in stop. Entries of touched at or beyond the returned count are
// not results, and touched may be null.
std::size_t WriteBlock::Run(const std::uint8_t* rows, std::size_t n, std::uint64_t* touched,
                            std::exception_ptr& failure, std::optional<Stop>& stop)
{
    failure = nullptr;
    stop.reset();
    const std::size_t rowLength = m_rowLayout.Length();
    std::size_t ran = 0;
    while (ran < n) {
        std::size_t k = RowsFor(n - ran);
        Prepared* b = nullptr;
        for (;;) {
            try {
                b = &Block(k);
                break;
            } catch (const DatabaseError& e) {
                m_blocks.erase(k);
                if (!fb::IsRequestTooBig(e) || k == 1) {
                    // a block the server will not take: the rest goes one statement a row
                    m_usable = false;
                    failure = std::current_exception();
                    return ran;
                }
                // Too many contexts for one request: try half, such as 91, then 45, then 22, and
                // remember it so that later blocks of this statement start no higher.
                k /= 2;
                const std::lock_guard lock(g_taughtMutex);
                Taught()[m_body] = k;
            }
        }
        m_in.assign(b->in.Length(), 0);
        for (std::size_t r = 0; r < k; ++r) {
            const std::uint8_t* row = rows + (ran + r) * rowLength;
            for (std::size_t j = 0; j < m_inputs.size(); ++j) {
                fb::CopySlot(m_rowLayout.At(m_inputs[j]), row, b->in.At(r * m_inputs.size() + j), m_in.data());
            }
        }
        try {
            b->stmt.Execute(m_tra, b->inMeta.get(), m_in.empty() ? nullptr : m_in.data(), b->stmt.OutputMetadata(),
                            b->outBuf.data());
        } catch (const DatabaseError&) {
            failure = std::current_exception();
            // The engine undoes a failed statement as a whole, so no row of this block counts, not
            // even those before the one that failed.
            return ran;
        }
        const fb::Column& out = b->out.At(0);
        const std::int64_t failed = fb::IsNull(out, b->outBuf.data()) ? 0 : fb::GetInt(out, b->outBuf.data());
        if (failed > 0 && static_cast<std::size_t>(failed) <= k) {
            const std::size_t at = static_cast<std::size_t>(failed);
            const fb::Column& how = b->out.At(1);
            const std::int64_t why = fb::IsNull(how, b->outBuf.data()) ? 0 : fb::GetInt(how, b->outBuf.data());
            for (std::size_t r = 0; touched && r < at; ++r) {
                touched[ran + r] = 1;
            }
            if (why == 0) {
                // the row's statement ran and touched no row
                stop = Stop::TouchedNone;
                if (touched) {
                    touched[ran + at - 1] = 0;
                }
                // The row that touched nothing is included, since its statement ran. With ran =
                // 100 and failed = 7, the result is 107 and touched[106] is 0.
                return ran + at;
            }
            stop = why == 1 ? Stop::Gone : why == 2 ? Stop::Changed : Stop::Ambiguous;
            // Here the check stopped the row before its write, so it is left out: with the same
            // numbers the result is 106, which is also the index of the row at fault.
            return ran + at - 1;
        }
        if (touched) {
            std::fill(touched + ran, touched + ran + k, 1);
        }
        ran += k;
    }
    return ran;
}
