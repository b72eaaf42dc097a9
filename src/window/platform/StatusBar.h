#pragma once

#include <QLabel>
#include <QWidget>
#include <vector>

// A status bar of sunken text panels of fixed widths; the last one takes what is left.
class StatusBar : public QWidget {
    Q_OBJECT
public:
    explicit StatusBar(int panelCount, QWidget* parent = nullptr);

    int panelCount() const { return static_cast<int>(m_panels.size()); }
    void setPanelWidths(const std::vector<int>& widths);
    int panelWidth(int index) const;
    QString panelText(int index) const;
    void setPanelText(int index, const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutPanels();

    std::vector<QLabel*> m_panels;
    std::vector<int> m_widths;
};
