#pragma once

#include <QWidget>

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

signals:
    // Every write of Position, also of the value it already has.
    void positionWritten();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_position = 0;
};
