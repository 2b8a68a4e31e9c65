#pragma once

#include "app/main_window.h"
#include "config_store/app_state.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/store_fixture.h"
#include "ui_main_window.h"

// A main window over a temporary configurations directory, driven by a scripted UI.
struct WindowFixture : StoreFixture {
    ScriptedUi ui;
    MainWindow window{state, ui};

    WindowFixture()
    {
        window.form().EConfigsDir->setText(tmp.path());
    }
    Ui::MainWindow& form() { return window.form(); }
    QStringList listed()
    {
        QStringList names;
        for (int i = 0; i < form().LBConfigs->count(); ++i)
            names << form().LBConfigs->item(i)->text();
        return names;
    }
    // Selects a row as a person would, through the list's own selection.
    void clickRow(int row)
    {
        QListWidget* list = form().LBConfigs;
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
};
