#include "qt/FormSettings.h"

#include <QSettings>

#include "mux/OutputNames.h"
#include "qt/QtApplication.h"

namespace {
struct Check {
  const char* Key;
  TCheckBox TForm1::*Box;
};
const Check Checks[] = {{"dontSkip", &TForm1::DontSkipCheck},
                        {"msProgress", &TForm1::MSProgCheck},
                        {"autoSync", &TForm1::AudioSyncCheck},
                        {"corrupt", &TForm1::CorruptCheck}};

struct Unit {
  const char* Name;
  TRadioButton TForm1::*Button;
};
struct Sidecar {
  const char* Key;
  bool SidecarChoice::*Wanted;
};
const Sidecar Sidecars[] = {{"nfo", &SidecarChoice::Nfo},
                            {"thumbnail", &SidecarChoice::Thumbnail},
                            {"pytivoMeta", &SidecarChoice::PytivoMeta}};

const Unit Units[] = {{"chunks", &TForm1::ChunkCheck},
                      {"percent", &TForm1::PercentCheck},
                      {"time", &TForm1::TimeCheck}};

// A word no version wrote (or one edited by hand) leaves the captions where the container suits.
CaptionsPlace CaptionsPlaceNamed(const QString& word) {
  for (const CaptionsPlaceName& place : CaptionsPlaces)
    if (word == place.Word) return place.Is;
  return CaptionsPlace::Automatic;
}

const char* CaptionsWord(CaptionsPlace is) {
  for (const CaptionsPlaceName& place : CaptionsPlaces)
    if (place.Is == is) return place.Word;
  return CaptionsPlaces[0].Word;
}
}  // namespace

QString RestoreSettings(TForm1& form) {
  QSettings settings("Quenby", "Quenby");
  const QtApplication::QuietWarnings quiet;
  settings.beginGroup("options");
  // The mode first: the output fields and the auto-sync warning depend on it.
  const QString output = settings.value("output").toString();
  if (output == "separate") form.SeperateFilesBtn.SetChecked(true);
  if (output == "one") form.SingleFileBtn.SetChecked(true);
  for (const Check& check : Checks)
    if (settings.contains(check.Key))
      (form.*check.Box).SetChecked(settings.value(check.Key).toBool());
  const QString unit = settings.value("skipUnit").toString();
  for (const Unit& u : Units)
    if (unit == u.Name) (form.*u.Button).SetChecked(true);
  if (const auto container = ContainerNamed(settings.value("container").toString().toStdString()))
    form.OutputContainer = container;
  form.NameTemplate = settings.value("names").toString().toStdString();
  form.CaptionsWanted = CaptionsPlaceNamed(settings.value("captions").toString());
  for (const Sidecar& sidecar : Sidecars)
    form.SidecarsWanted.*sidecar.Wanted = settings.value(sidecar.Key).toBool();
  if (settings.contains("audioOffset"))
    form.AudioOffsetEdit.SetText(settings.value("audioOffset").toString().toStdString());
  settings.endGroup();
  return settings.value("lastFolder").toString();
}

void SaveSettings(const TForm1& form, const QString& lastFolder) {
  QSettings settings("Quenby", "Quenby");
  settings.beginGroup("options");
  settings.setValue("output", form.SeperateFilesBtn.Checked() ? "separate" : "one");
  for (const Check& check : Checks) settings.setValue(check.Key, (form.*check.Box).Checked());
  for (const Unit& u : Units)
    if ((form.*u.Button).Checked()) settings.setValue("skipUnit", u.Name);
  settings.setValue("audioOffset", QString::fromStdString(form.AudioOffsetEdit.Text()));
  settings.setValue("names", QString::fromStdString(form.NameTemplate));
  settings.setValue("captions", CaptionsWord(form.CaptionsWanted));
  for (const Sidecar& sidecar : Sidecars)
    settings.setValue(sidecar.Key, form.SidecarsWanted.*sidecar.Wanted);
  if (form.OutputContainer)
    settings.setValue("container", QString::fromStdString(ContainerName(*form.OutputContainer)));
  settings.endGroup();
  if (!lastFolder.isEmpty()) settings.setValue("lastFolder", lastFolder);
}

QSize RestoreFormSize(bool* maximised) {
  QSettings settings("Quenby", "Quenby");
  *maximised = settings.value("window/maximised").toBool();
  return settings.value("window/size").toSize();
}

void SaveFormSize(const QSize& size, bool maximised) {
  QSettings settings("Quenby", "Quenby");
  settings.setValue("window/size", size);
  settings.setValue("window/maximised", maximised);
}
