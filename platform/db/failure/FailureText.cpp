/*
 * Turns a caught exception into Russian text for the user or into lines for the log. Told and
 * Details each rethrow the exception pointer and let the order of their catch clauses choose the
 * wording by type; Logged joins the two results. Database errors are worded further by their
 * cause, in one way for a failed action and in another, with server and path, for a failed open.
 * No state is kept between calls.
 */
#include "platform/db/failure/FailureText.h"

#include "platform/core/Log.h"
#include "platform/db/fb/DatabaseError.h"
#include "platform/db/deployment/DeploymentSettings.h"
#include "platform/db/failure/StoreFactError.h"
#include "platform/db/connection/StoreLocation.h"

namespace {

// Only quoted in messages as the place to look; nothing here opens this path, so the tilde is
// never expanded.
const QString kSettings = QStringLiteral("~/.config/sklad/sklad.conf");

QString seeLog()
{
    return QStringLiteral("Подробности записаны в журнал:\n%1").arg(Log::Path());
}

QString tableMissing(const DatabaseError& e)
{
    // An empty subject means the error did not say which table, and the sentence then reads "one
    // of those the program needs" in place of a name.
    const QString table = QString::fromStdString(e.Subject());
    return QStringLiteral("В базе данных магазина нет таблицы %1: база создана не полностью или это не база "
                          "магазина.\n\nПроверьте, куда ведёт drive_c в %2 (или SKLAD_DRIVE_C); "
                          "демонстрационную базу создаёт команда sklad-db --demo.")
        .arg(table.isEmpty() ? QStringLiteral("из тех, что нужны программе") : table, kSettings);
}

// The order of the tests matters: a text already written for the user wins, then a ConflictError's
// own text, and only then a general sentence chosen by cause.
QString forUser(const DatabaseError& e)
{
    if (!e.UserText().empty()) {
        return QString::fromStdString(e.UserText());
    }
    if (dynamic_cast<const ConflictError*>(&e)) {
        return QString::fromStdString(e.EngineText()); // ours, and written for the user
    }
    using Cause = DatabaseError::Cause;
    switch (e.GetCause()) {
    case Cause::TableMissing:
        return tableMissing(e);
    case Cause::ConnectionLost:
        return QStringLiteral("Связь с сервером базы данных прервалась. Проверьте сеть и сервер и повторите "
                              "действие.");
    case Cause::NoServer:
        // No address is known at this point, so the sentence is built without a server name.
        return failure::ServerNotAnswering({});
    case Cause::Conflict:
        return QStringLiteral("Эту строку сейчас изменил или изменяет другой пользователь. Повторите "
                              "действие чуть позже.");
    // Causes that OpenFailed words in detail, such as StoreMissing or LoginRefused, end up here
    // when they arrive through Told, because the path and user they need are not at hand.
    default:
        return QStringLiteral("Сервер базы данных отказал: действие не выполнено.");
    }
}

QString forUser(const StoreFactError& e)
{
    switch (e.GetFact()) {
    case StoreFactError::Fact::NoRowKey:
        return QStringLiteral("Изменения в таблице %1 записать нельзя: в базе данных магазина у неё нет ни ключа, ни "
                              "столбцов, по которым можно найти строку.\n\nКлюч таблице задаёт администратор базы "
                              "данных.")
            .arg(QString::fromStdString(e.Table()));
    case StoreFactError::Fact::ColumnsChanged:
        return QStringLiteral("Остальные строки не прочитаны: после восстановления связи таблица на сервере "
                              "другая.\n\nЗапишите или отмените изменения, и она будет прочитана заново.");
    }
    // Reached only by a value outside the two facts. Leaving out a default lets a compiler warn
    // when a new fact has no wording.
    return QString::fromUtf8(e.what());
}

} // namespace

namespace failure {

QString ForUser(std::exception_ptr failure)
{
    return Told(failure, true);
}

QString Told(std::exception_ptr failure, bool withLog)
{
    // Built once and added only in the branches where the log says more than the message. Input
    // and environment errors, and other standard exceptions, show their own text without it.
    const QString hint = withLog ? QStringLiteral("\n\n") + seeLog() : QString();
    try {
        // Rethrowing a null pointer is undefined behaviour, so an empty failure skips the throw
        // and gets the "unknown error" sentence at the end.
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const DatabaseError& e) {
        return forUser(e) + hint;
    } catch (const InputError& e) {
        return QString::fromUtf8(e.what());
    } catch (const EnvironmentError& e) {
        return QString::fromUtf8(e.what());
    } catch (const StoreFactError& e) {
        return forUser(e) + hint;
    } catch (const UsageError&) {
        // a fault of the program, nothing the user can mend; its text is for the developer
        return QStringLiteral("Внутренняя ошибка программы: действие не выполнено.") + hint;
    } catch (const std::exception& e) {
        // Must stay after the specific handlers: clauses are tried in order, and StoreFactError,
        // for one, derives from std::exception and would lose its wording and log hint here.
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Неизвестная ошибка: действие не выполнено.") + hint;
}

// The user's sentence comes first, followed by the detail lines that differ from it. For an
// InputError both Told and Details give what(), so the list has one line; for a DatabaseError the
// operation, engine messages and codes follow.
QStringList Logged(std::exception_ptr failure)
{
    const QString told = Told(failure, false);
    QStringList lines{told};
    for (const QString& line : Details(failure, true)) {
        if (line != told) {
            lines << line;
        }
    }
    return lines;
}

QString ServerNotAnswering(const QString& server)
{
    // The space travels with the name: "srv" gives "srv " before the verb, and an empty name
    // leaves no double space in the sentence.
    const QString who = server.isEmpty() ? QString() : server + u' ';
    return QStringLiteral("Сервер базы данных %1не отвечает.\n\nПроверьте, что сервер Firebird запущен и "
                          "доступен по сети, и адрес drive_c в %2.")
        .arg(who, kSettings);
}

// Has no branch of its own for StoreFactError, which falls to std::exception and gives its what(),
// the text meant for the log. The result has at least one line, even for a null failure.
QStringList Details(std::exception_ptr failure, bool withOperation)
{
    try {
        if (failure) {
            std::rethrow_exception(failure);
        }
    } catch (const DatabaseError& e) {
        QStringList lines;
        if (withOperation) {
            lines << QStringLiteral("операция ") + QString::fromStdString(e.Operation());
        }
        // the engine's messages, one a line, as it gave them
        for (const QString& message : QString::fromStdString(e.EngineText()).split(QStringLiteral(" | "))) {
            lines << message;
        }
        QStringList codes;
        for (std::intptr_t code : e.GdsCodes()) {
            codes << QString::number(code);
        }
        // The arguments go in one after another, which works because the codes are only digits,
        // commas or a dash and cannot bring in a new % marker.
        lines << QStringLiteral("коды %1; SQLCODE %2; SQLSTATE %3")
                     .arg(codes.isEmpty() ? QStringLiteral("-") : codes.join(QStringLiteral(", ")))
                     .arg(e.SqlCode())
                     .arg(e.SqlState().empty() ? QStringLiteral("-") : QString::fromStdString(e.SqlState()));
        if (!e.Table().empty()) {
            // Both values go into a single arg call, which replaces the markers in one pass, so a
            // row key that contains "%1" is printed as it is.
            lines << QStringLiteral("таблица %1, строка %2")
                         .arg(QString::fromStdString(e.Table()),
                              e.RowKey().empty() ? QStringLiteral("-") : QString::fromStdString(e.RowKey()));
        }
        return lines;
    } catch (const UsageError& e) {
        return {QStringLiteral("ошибка программы: ") + QString::fromUtf8(e.what())};
    } catch (const std::exception& e) {
        return {QString::fromUtf8(e.what())};
    } catch (...) {
    }
    return {QStringLiteral("неизвестная ошибка")};
}

// Splits mapped into server and file, then words the cause. An empty server is taken as a local
// path, and mapped then stands in for the server name. No log hint is added, and the error's
// UserText is not consulted.
QString OpenFailed(const DatabaseError& e, const QString& given, const QString& mapped, const QString& user)
{
    const StoreLocation where(mapped);
    const QString server = where.Server();
    const QString file = where.File();
    using Cause = DatabaseError::Cause;
    switch (e.GetCause()) {
    case Cause::StoreMissing:
        // Three answers to a missing file: on a server, name the server and the file there; with
        // drive_c at its default, suggest the demo database; otherwise show where drive_c leads
        // now, since that setting is the likely mistake.
        if (!server.isEmpty()) {
            return QStringLiteral("На сервере %1 нет файла базы данных магазина:\n%2\n\nПроверьте путь drive_c в %3.")
                .arg(server, file, kSettings);
        }
        if (deployment::DriveCIsDefault()) {
            return QStringLiteral("Файла базы данных магазина нет:\n%1\n\nДемонстрационную базу создаёт команда "
                                  "sklad-db --demo. Базу магазина на сервере указывает drive_c в %2.")
                .arg(mapped, kSettings);
        }
        return QStringLiteral("Файла базы данных магазина нет:\n%1\n\nПроверьте, куда ведёт drive_c в %2 "
                              "(или SKLAD_DRIVE_C): сейчас это %3.")
            .arg(mapped, kSettings, deployment::DriveC());
    case Cause::StoreUnusable:
        // With a server the place reads "server: file"; without one it is the mapped path alone.
        return QStringLiteral("Файл базы данных магазина не открывается:\n%1\nНет прав на чтение и запись, или это "
                              "не база данных.\n\nПроверьте права на файл и его папку и путь drive_c в %2.")
            .arg(server.isEmpty() ? mapped : server + QStringLiteral(": ") + file, kSettings);
    case Cause::EngineMode:
        return QStringLiteral("Файл базы данных магазина уже открыт сервером Firebird другого режима (например, "
                              "службой firebird3.0):\n%1\n\nОстановите ту программу или службу, или работайте "
                              "через сервер: drive_c = localhost:/папка в %2.")
            .arg(mapped, kSettings);
    case Cause::NoServer:
        return ServerNotAnswering(server.isEmpty() ? mapped : server);
    case Cause::LoginRefused:
        return QStringLiteral("Сервер базы данных %1 не принял пароль пользователя %2.\n\nУкажите верный пароль: "
                              "password в %3 (файл только для владельца: chmod 600) или переменная ISC_PASSWORD.")
            .arg(server.isEmpty() ? mapped : server, user, kSettings);
    case Cause::TableMissing:
        return tableMissing(e);
    // Shows both the name the user knows and the path it was mapped to, so that a wrong mapping
    // can be seen even when the cause has no wording here.
    default:
        return QStringLiteral("Не удалось открыть базу данных магазина %1:\n%2").arg(given, mapped);
    }
}

} // namespace failure
