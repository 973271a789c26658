#pragma once

#include <QString>
#include <QStringList>
#include <optional>

/// What the player's command line asks for.
struct CommandLine
{
    enum class Action { run, printAndExit };

    Action action = Action::run;
    /// For printAndExit: the text to print, where (standard output or error) and the exit code.
    QString output;
    bool toStandardError = false;
    int exitCode = 0;

    /// The files and addresses given, in order, as sources (see sourceFromArgument).
    QStringList sources;
    /// --new-window: never hand the sources to a player that is already running.
    bool newWindow = false;
    /// --update-failed=REASON: the updater refused its package and started the installed player
    /// again to say why.
    std::optional<QString> updateFailure;
};

/// Parses the player's arguments (`arguments` without the program's own path). --help and
/// --version print and exit 0; an unknown option or a missing value prints a message and exits 1.
/// The options of Qt's own (-platform xcb, -style ...) are accepted and left to Qt. Relative
/// paths are made absolute against `workingFolder`.
CommandLine parseCommandLine(const QStringList &arguments, const QString &workingFolder);
