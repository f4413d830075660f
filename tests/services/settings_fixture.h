// Starts every settings test from a first start: no settings file and no data folder. The folders
// themselves lie in the temporary XDG home that the test main sets up.
#pragma once

#include "client_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

namespace recovery::services::testing {

class FreshSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings settings;
        settings.clear();
        settings.sync();
        m_settingsFile = settings.fileName();
        QFile::remove(m_settingsFile);
        m_dataFolder = QFileInfo(ClientSettings::diagnosticPath()).absolutePath();
        QDir(m_dataFolder).removeRecursively();
    }

    QString settingsFile() const { return m_settingsFile; }
    QString dataFolder() const { return m_dataFolder; }

    static QByteArray logContent()
    {
        QFile log(ClientSettings::diagnosticPath());
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

private:
    QString m_settingsFile;
    QString m_dataFolder;
};

}  // namespace recovery::services::testing
