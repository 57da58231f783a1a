// A window definition from outside: the reader either builds the components or refuses the
// definition with DefinitionError naming the culprit; it never crashes. Only the controls are
// offered (no data components), so that no definition can make the fuzzer open a database.
#include <cstdint>
#include <cstdlib>

#include <QApplication>
#include <QJsonDocument>
#include <QJsonParseError>

#include "platform/gui/ClassRegistry.h"
#include "platform/gui/DefinitionReader.h"
#include "platform/gui/TForm.h"

namespace {

int g_argc = 1;
char g_name[] = "fuzz_definition";
char* g_argv[] = {g_name, nullptr};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    new QApplication(g_argc, g_argv);
    RegisterControlClasses();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)), &error);
    if (error.error != QJsonParseError::NoError) {
        return 0;
    }
    TForm form;
    try {
        DefinitionReader(&form).Read({doc});
    } catch (const DefinitionError&) {
    } catch (const std::exception&) {
        // a setter that refuses its value (UsageError and the like) is a refusal too
    }
    return 0;
}
