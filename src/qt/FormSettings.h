// The options and the last folder used, kept in the user's settings between runs
// (organisation and application "Quenby").
#pragma once

#include <QSize>
#include <QString>

#include "ui/Unit1.h"

// Sets the options left last time through their controls (the container and where the captions
// go in the form's fields), so the window stays consistent, but without the warnings the handlers
// give a user's click. Gives the last folder used, or an empty string.
QString RestoreSettings(TForm1& form);
void SaveSettings(const TForm1& form, const QString& lastFolder);

// The size of the form's part of the window (the window less what lies below the form) and
// whether the window was maximised; an invalid size when none is remembered.
QSize RestoreFormSize(bool* maximised);
void SaveFormSize(const QSize& size, bool maximised);
