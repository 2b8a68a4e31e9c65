/*
 * Talks to a controller over HTTP to show its identity, fetch its configuration into a file or
 * send a file to it. Each command takes the address from the window once, runs its request behind
 * a progress box and turns the reply into a message. A cancelled request ends the command
 * silently, whereas a failed one is reported with its reason. Replies are checked before anything
 * is stored, so a failed or empty one leaves the configuration file alone.
 */
#include "commands/controller_commands.h"

#include "common/file_name_text.h"
#include "common/user_interface.h"
#include "config_store/config_files.h"
#include "config_store/store_failures.h"

namespace {
namespace Texts {
const QString unreachable = QStringLiteral("Устройство \"%1\" недоступно\r\r%2");
const QString badReply = QStringLiteral("Некорректный формат ответа контроллера %1\rПроверьтет корректность адреса");
const QString identity =
    QStringLiteral("Серийный номер: %1\rВерсия программы: %2\rВерсия web-интерфейса: %3\rВерсия загрузчика: %4");
const QString confirmRead =
    QStringLiteral("Вы уверены, что хотите загрузить файл конфигурации \"%1\" с контроллера %2 ?");
const QString readFailed = QStringLiteral("Ошибка при попытке загрузки конфигурации с контроллера %1\r"
                                          "Проверьте доступность контроллера с указанным адресом.\r\r%2");
const QString readStored = QStringLiteral("Конфигурация успешно загружена с контроллера и записана в файл");
const QString readNotStored = QStringLiteral("Конфигурация загружена, но не записана в файл");
const QString confirmWrite =
    QStringLiteral("Вы уверены, что хотите отправить файл конфигурации \"%1\" в контроллер %2 ?");
const QString fileMissing = QStringLiteral("Ошибка! Файл конфигурации не найден или недоступен для чтения");
const QString written = QStringLiteral("Конфигурация успешно отправлена на контроллер");
const QString writeFailed = QStringLiteral("Ошибка при попытке отправки конфигурации на контроллер %1\r"
                                           "Проверьте доступность контроллера с указанным адресом.\r\r%2");
const QString progress = QStringLiteral("Обмен данными с контроллером %1…");
const QString noConfiguration = QStringLiteral("Контроллер не прислал конфигурацию: его ответ пуст.");
} // namespace Texts

// Fills the pieces in one pass, so that a piece holding "%1" is never read as a marker.
QString fill(const QString& pattern, const QStringList& pieces)
{
    QString out;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        // A marker is "%" and a single digit: "%1" takes piece 0, and "%12" is piece 0 followed by
        // a plain "2". A "%" before anything else, or at the very end, is copied as it stands.
        if (pattern[i] == u'%' && i + 1 < pattern.size() && pattern[i + 1].isDigit()) {
            // A number with no matching piece gives empty text, since value() returns a default
            // string when the index is out of range.
            out += pieces.value(pattern[i + 1].digitValue() - 1);
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// Controllers send their texts in UTF-8 or, older ones, in Windows-1251: the same rule as
// for file names copied from a Windows machine.
QString identityFieldText(const QByteArray& field)
{
    return fileNameText(field);
}
} // namespace

QString configReadUrl(const QString& controllerAddress)
{
    return QStringLiteral("http://") + controllerAddress + QStringLiteral("/?GTA_G");
}

Result<QByteArray> configFromReadReply(const QString& controllerAddress, const ControllerReply& reply)
{
    // The outcome is tested before the body, so a failed request shows its own error and not the
    // empty-reply text.
    if (reply.outcome != Outcome::Ok)
        return Failure{fill(Texts::readFailed, {controllerAddress, reply.error})};
    // An empty reply is no configuration (a controller that has none, a server that answers
    // every address): stored, it would wipe out the one kept here.
    if (reply.body.isEmpty())
        return Failure{fill(Texts::readFailed, {controllerAddress, Texts::noConfiguration})};
    return reply.body;
}

QString readNotStoredMessage(const QString& reason)
{
    return Texts::readNotStored + QStringLiteral("\n\n") + asSentence(reason);
}

QString ControllerCommands::controllerAddress() const
{
    // Joined as typed, without checks: "host" and "80" give "host:80". A wrong entry shows up only
    // when the request fails.
    return view_.controllerAddressText() + u':' + view_.controllerPortText();
}

std::optional<ControllerReply>
ControllerCommands::run(const QString& address, const std::function<ControllerReply(const CancelSignal&)>& request)
{
    // Made before the work starts, so a cancel that comes first still counts.
    CancelSignal cancelSignal;
    // Both lambdas below hold references to these locals, so runWithProgress must be done with
    // them before it returns.
    ControllerReply reply;
    const Outcome progress = ui_.runWithProgress(
        fill(Texts::progress, {address}), [&] { reply = request(cancelSignal); },
        [&cancelSignal] { cancelSignal.cancel(); });
    // A cancel can be noticed by the progress box or by the request itself; either one discards
    // the reply. Other failures are returned, so callers must still test the outcome.
    if (progress == Outcome::Cancelled || reply.outcome == Outcome::Cancelled)
        return std::nullopt;
    return reply;
}

void ControllerCommands::BCheckVektanClick()
{
    // One copy serves the request and the messages, so they agree even if the address field is
    // edited meanwhile.
    const QString address = controllerAddress();
    const auto reply = run(address, [&](const CancelSignal& cancel) {
        return client_.fetchUrlText(QStringLiteral("http://") + address + QStringLiteral("/?GTA_V"), &cancel);
    });
    if (!reply)
        return;
    if (reply->outcome != Outcome::Ok) {
        ui_.showWarningMessage(fill(Texts::unreachable, {address, reply->error}));
        return;
    }
    const QByteArrayList fields = splitIdentityReply(reply->body);
    // The identity text has markers %1 to %4, so fewer fields cannot fill it. Fields beyond the
    // fourth are ignored.
    if (fields.size() < 4) {
        ui_.showErrorMessage(fill(Texts::badReply, {address}));
        return;
    }
    QStringList shown;
    for (int i = 0; i < 4; ++i)
        shown << identityFieldText(fields[i]);
    ui_.showInfoMessage(fill(Texts::identity, shown));
}

void ControllerCommands::BFetchConfigVektanClick()
{
    const QString address = controllerAddress();
    // Taken before the question, so the reply is stored under the name the person agreed to,
    // whatever is selected by then.
    const QString name = view_.selectedConfigName();
    if (!ui_.confirmAction(fill(Texts::confirmRead, {name, address})))
        return;
    const auto reply =
        run(address, [&](const CancelSignal& cancel) { return client_.fetchUrlText(configReadUrl(address), &cancel); });
    if (!reply)
        return;
    const Result<QByteArray> text = configFromReadReply(address, *reply);
    if (!text) {
        ui_.showErrorMessage(text.error());
        return;
    }
    // The fetch and the saving can fail separately, so a reply that arrived but could not be
    // written gets its own message with the store's reason.
    if (const Result<void> saved = store_.saveConfigTextToFile(name, *text); saved)
        ui_.showInfoMessage(Texts::readStored);
    else
        ui_.showErrorMessage(readNotStoredMessage(saved.error()));
}

void ControllerCommands::BSendConfigVektanClick()
{
    const QString address = controllerAddress();
    const QString name = view_.selectedConfigName();
    if (!ui_.confirmAction(fill(Texts::confirmWrite, {name, address})))
        return;
    // Read after the consent and before any connection, so the file's content at that moment is
    // what is sent, and an unreadable file ends the command without contacting the controller.
    const Result<QByteArray> text = store_.fetchConfigTextFromFile(name);
    if (!text) {
        ui_.showErrorMessage(Texts::fileMissing);
        return;
    }
    // Set ahead of run, because the request is made inside it.
    client_.setContentType("application/x-www-form-urlencoded");
    // The whole file goes as one list element, line breaks included: a file holding "a" becomes
    // "conf=a".
    const QByteArrayList lines{"conf=" + text.value()};
    const auto reply = run(address, [&](const CancelSignal& cancel) {
        return client_.postUrlLines(QStringLiteral("http://") + address + u'/', lines, &cancel);
    });
    if (!reply)
        return;
    // Cancelled replies were dropped by run, so what reaches the else branch is a real failure
    // with an error text.
    if (reply->outcome == Outcome::Ok)
        ui_.showInfoMessage(Texts::written);
    else
        ui_.showErrorMessage(fill(Texts::writeFailed, {address, reply->error}));
}
