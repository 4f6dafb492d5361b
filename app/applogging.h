#pragma once

#include <QLoggingCategory>

// The program's start-up and shell. Sub-categories name the part that logs.
Q_DECLARE_LOGGING_CATEGORY(lcApp)      // quillon.app
Q_DECLARE_LOGGING_CATEGORY(lcPaths)    // quillon.app.paths: data and settings folders
Q_DECLARE_LOGGING_CATEGORY(lcSettings) // quillon.app.settings: the settings file

namespace AppLogging {
// Prints each line as its text alone, without the category in front, as the lines were printed
// before they had categories: operators and tests match the texts. QT_MESSAGE_PATTERN still sets any
// other format. Every line is printed
// withoutPasswords(), whoever wrote it (our code, GStreamer's log, an element's error text). Call first
// in main().
void printTextOnly();

// text with the password of every URL in it ("scheme://user:password@host...") replaced by "***",
// the user kept. Camera addresses carry their credentials; logs are read by more people than those
// who may watch.
QString withoutPasswords(const QString &text);
} // namespace AppLogging
