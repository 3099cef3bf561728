// The two hidden diagnostic commands of the window.
#include "ui/Unit1.h"

void TForm1::Button1Click(TObject*) {}
void TForm1::Button2Click(TObject*) {}
