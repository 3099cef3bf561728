// The options and the last folder used, kept in the user's settings between runs
// (organisation and application "Quenby").
#pragma once

#include <QString>

#include "ui/Unit1.h"

// Sets the options left last time through their controls, so the window stays
// consistent, but without the warnings the handlers give a user's click. Gives the
// last folder used, or an empty string.
QString RestoreSettings(TForm1& form);
void SaveSettings(const TForm1& form, const QString& lastFolder);
