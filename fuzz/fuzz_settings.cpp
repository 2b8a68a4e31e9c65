// The settings file reader: any file reads as far as it can; a value that cannot be read
// is a failed result with its reason, nothing else.
#include "commands/settings_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SettingsReader key;
    if (!key.read(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))))
        return 0;
    for (const char* name : {"ConfigsDir", "WebPort"}) {
        const Result<QString> text = key.readString(QString::fromLatin1(name));
        if (!text && text.error().isEmpty())
            __builtin_trap(); // a failure always says why
    }
    for (const char* name : {"MakeBackups", "StartWebServer"}) {
        const Result<bool> on = key.readBool(QString::fromLatin1(name));
        if (!on && on.error().isEmpty())
            __builtin_trap();
    }
    return 0;
}
