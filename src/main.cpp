#include "app/Bridge.h"
#include "platform/Application.h"
#include "platform/TerminationSignals.h"

#include <exception>
#include <memory>

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    QuitOnTerminationSignals(&application);
    try {
        auto window = std::make_unique<TForm1>();
        Form1 = window.get();
        Form1->FormCreate();
        Form1->show();
        application.exec();
    } catch (const std::exception& error) {
        TApplication::ShowException(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        TApplication::ShowException(QString());
    }
    Form1 = nullptr;
    return 0;
}
