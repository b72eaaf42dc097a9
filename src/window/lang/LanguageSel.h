#pragma once

#include "window/platform/ImageList.h"

#include <QDialog>

class QComboBox;

// The language dialog: lists the languages whose files lie beside the program and leaves
// the chosen one in CurrentLanguage. Its apply button's picture is its working state: the
// language that applying would make current.
class TFrmLanguageSel : public QDialog {
    Q_OBJECT
public:
    explicit TFrmLanguageSel(QWidget* parent = nullptr);

    void ApplyDialogTexts();
    void FormShow();
    void ComboLanguageChange();
    void Button1Click();

    ImageList ImageList1;
    QComboBox* ComboLanguage;
    ImageButton* Button1;

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
