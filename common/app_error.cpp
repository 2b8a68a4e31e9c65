/*
 * Completes error messages and turns exceptions that escape a handler into error boxes.
 */
#include "common/app_error.h"

#include "common/user_interface.h"

QString applicationErrorText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

bool runGuarded(UserInterface& ui, const std::function<void()>& handler)
{
    try {
        handler();
        return true;
    } catch (const AppError& e) {
        // AppError derives from std::exception, so it must be caught first to keep its QString
        // message from a local-encoding round trip.
        ui.showApplicationError(e.message());
    } catch (const std::exception& e) {
        ui.showApplicationError(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ui.showApplicationError(QStringLiteral("Unknown error"));
    }
    return false;
}
