// Numbers are written the same way in every locale: a command says "0.5" and the status
// line "buffered 10.0 s", in German as in English. Qt's application object adopts the
// environment's locale for the C library as well, so every one of them puts the C library's
// numbers back to the C locale as it starts; text and dates keep the user's locale.
#include <QCoreApplication>

#include <clocale>

namespace {

void useCNumbers() { std::setlocale(LC_NUMERIC, "C"); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(useCNumbers)
