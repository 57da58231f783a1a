// Text into a field of every kind the server describes, on an open table of a scratch database:
// the first byte picks the field, the rest is the text (UTF-8). A text is refused with InputError
// or taken; a taken text shows as a display text that the field takes again unchanged. Nothing is
// ever written to the server: the edits are cancelled.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/db/fb/DatabaseError.h"
#include "platform/db/deployment/DeploymentSettings.h"
#include "platform/db/connection/TIBDatabase.h"
#include "platform/db/dataset/TIBTable.h"
#include "platform/db/sql/SqlLexer.h"
#include "platform/db/connection/TIBTransaction.h"
#include "platform/db/fb/Attachment.h"
#include "platform/db/fb/ParameterBlock.h"
#include "platform/db/fb/Transaction.h"

namespace {

TIBDatabase* g_db = nullptr;
TIBTransaction* g_tr = nullptr;
TIBTable* g_table = nullptr;

const std::string kTpb = fb::ParameterBlock::Transaction({"read_committed", "rec_version", "nowait"});

// The scratch database's folder, removed when the run ends as it should (libFuzzer leaves
// through exit() when its time is up). A run that finds a crash leaves it, beside its reproducer.
std::string g_dir;

extern "C" void RemoveScratch()
{
    if (!g_dir.empty()) {
        ::unlink((g_dir + "/kinds.fdb").c_str());
        ::rmdir(g_dir.c_str());
    }
}

void Setup()
{
    const char* temp = std::getenv("TMPDIR");
    std::string dirTemplate = std::string(temp && *temp ? temp : "/tmp") + "/sklad-fuzz-XXXXXX";
    const char* dir = ::mkdtemp(dirTemplate.data());
    if (!dir) {
        std::abort();
    }
    g_dir = dir;
    std::atexit(RemoveScratch);
    const std::string path = g_dir + "/kinds.fdb";
    deployment::PrepareEmbeddedEngine();
    fb::DpbOptions options;
    options.pageSize = 8192;
    fb::Attachment att = fb::Attachment::Create(path, fb::MakeDpb(options), "fuzz: create");
    {
        fb::Transaction tr = att.Start(kTpb);
        att.ExecuteScript(
            tr.get(),
            sql::SplitScript("create table KINDS (ID integer not null primary key, S smallint, I integer, B bigint,\n"
                             "F float, D double precision, N numeric(9,2), N18 numeric(18,4), C char(20),\n"
                             "V varchar(60), DT date, TM time, TS timestamp, M blob sub_type text,\n"
                             "RQ smallint not null);\n"),
            "fuzz: schema");
        tr.Commit();
    }
    {
        fb::Transaction tr = att.Start(kTpb);
        att.ExecuteScript(
            tr.get(),
            sql::SplitScript("insert into KINDS values (1, 1, 1, 1, 1.5, 2.5, 12.5, 1, 'ab', 'xyz', '2024-02-29',\n"
                             "'10:30:00', '2024-02-29 10:30:00', 'memo', 1);\n"),
            "fuzz: row");
        tr.Commit();
    }
    att.Detach();

    g_db = new TIBDatabase;
    g_tr = new TIBTransaction;
    g_table = new TIBTable;
    g_db->SetDatabaseName(QString::fromStdString(path));
    g_db->SetParams({"user_name=SYSDBA", "password=", "lc_ctype=WIN1251"});
    g_db->SetDefaultTransaction(g_tr);
    g_tr->SetDefaultDatabase(g_db);
    g_tr->SetParams({"read_committed", "rec_version", "nowait"});
    g_db->Open();
    g_tr->StartTransaction();
    g_table->SetDatabase(g_db);
    g_table->SetTransaction(g_tr);
    g_table->SetCachedUpdates(true);
    g_table->SetTableName("KINDS");
    g_table->Open();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    TField* field = g_table->Fields(1 + data[0] % (g_table->FieldCount() - 1));
    const bool post = data[1] & 1;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 2), static_cast<int>(size - 2));
    g_table->First();
    g_table->Edit();
    try {
        field->SetText(text);
        const QString shown = field->DisplayText();
        (void)field->Value();
        (void)field->AsString();
        // What the cell shows is what the user edits next: it must be taken as it is.
        try {
            field->SetText(shown);
        } catch (const InputError& e) {
            std::fprintf(stderr, "field %s shows \"%s\" and refuses it: %s\n", field->FieldName().toUtf8().constData(),
                         shown.toUtf8().constData(), e.what());
            std::abort();
        }
        if (field->DisplayText() != shown) {
            std::fprintf(stderr, "field %s: \"%s\" became \"%s\"\n", field->FieldName().toUtf8().constData(),
                         shown.toUtf8().constData(), field->DisplayText().toUtf8().constData());
            std::abort();
        }
        if (post) {
            g_table->Post();
        }
    } catch (const InputError&) {
    }
    if (g_table->State() != TDataSetState::dsBrowse) {
        g_table->Cancel();
    }
    g_table->CancelUpdates();
    return 0;
}
