// The settings file reader: any file reads as far as it can; a value that cannot be read
// fails with an AppError, nothing else.
#include "commands/settings_file.h"
#include "common/app_error.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SettingsReader key;
    if (!key.read(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))))
        return 0;
    for (const char* name : {"ConfigsDir", "WebPort"}) {
        try {
            (void)key.readString(QString::fromLatin1(name));
        } catch (const AppError&) {
        }
    }
    for (const char* name : {"MakeBackups", "StartWebServer"}) {
        try {
            (void)key.readBool(QString::fromLatin1(name));
        } catch (const AppError&) {
        }
    }
    return 0;
}
