#pragma once

#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <vector>

// A status bar of sunken text panels of fixed widths; the last one takes what is left.
//
// A panel's text may change with every relayed block, thousands of times a second, while a
// person sees at most one text per frame: while the bar is visible, changed texts reach their
// panels together at the next frame. panelText always answers the newest text.
class StatusBar : public QWidget {
    Q_OBJECT
public:
    explicit StatusBar(int panelCount, QWidget* parent = nullptr);

    void setPanelWidths(const std::vector<int>& widths);
    QString panelText(int index) const;
    void setPanelText(int index, const QString& text);

    static constexpr int FrameMilliseconds = 16;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutPanels();
    void showTexts();

    std::vector<QLabel*> m_panels;
    std::vector<QString> m_texts;
    std::vector<int> m_widths;
    QTimer m_frame;
};
