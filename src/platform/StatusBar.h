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

// A progress bar with the old class library's stepping: Position, Min, Max and Step.
class TProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit TProgressBar(QWidget* parent = nullptr);

    int Position() const { return m_position; }
    void setPosition(int position);
    int Min() const { return 0; }
    int Max() const { return 100; }
    int Step() const { return 5; }
    void StepIt() { setPosition(m_position + Step()); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_position = 0;
};
