// The status box as a log that reads at a glance: long lines wrap, the view follows the newest
// line unless the user has scrolled up, and the whole log copies at once.
#pragma once

#include <QListWidget>
#include <QString>

// Makes `list` such a log; the list keeps one item per line.
void MakeReadableLog(QListWidget* list);

// Every line of the log, one per line of text.
QString LogText(const QListWidget* list);

// Whether the log shows its newest line and keeps doing so as lines arrive.
bool LogFollows(const QListWidget* list);
