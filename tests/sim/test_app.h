// One QCoreApplication for tests that need Qt's application object (help text, processes).
#pragma once

#include <QCoreApplication>

namespace dvpsim_test {

inline void EnsureApp()
{
    static int argc = 1;
    static char name[] = "test_sim";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

}  // namespace dvpsim_test
