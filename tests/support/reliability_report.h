#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>

// Writes one check's section of the reliability report into $RELIABILITY_DIR (the build's
// reliability folder), where `make reliability` gathers them into docs/reliability.md.
inline void writeReliabilitySection(const QString& name, const QString& markdown)
{
    const QString dir = qEnvironmentVariable("RELIABILITY_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QFile file(dir + u'/' + name + QStringLiteral(".md"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(markdown.toUtf8());
}

// When a section was written, as the report shows it.
inline QString reportTime()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd hh:mm 'UTC'"));
}

inline int countEntries(const char* procDir)
{
    return int(QDir(QString::fromLatin1(procDir)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}
