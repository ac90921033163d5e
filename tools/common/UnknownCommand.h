// A word where a command must be that names no command ("Lanwright frobnicate"): the parser
// only says that a subcommand is required. This names the word and the commands it could be.
#pragma once

#include "VisibleText.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <string>

namespace kelva::tools
{

// After a failed parse: "frobnicate is not a command: give one of staticip, dhcp, forceip, list."
// (or "... not a command of staticip: give one of on, off."), or empty when the failure was
// something else.
inline std::string UnknownCommand(CLI::App& root)
{
    CLI::App* app = &root;
    for (std::vector<CLI::App*> parsed = app->get_subcommands(); !parsed.empty();
         parsed = app->get_subcommands())
        app = parsed.front();
    if (app->get_require_subcommand_min() == 0)
        return {};
    std::string word;
    // The innermost command keeps what it could not place; a word may also stay with the root.
    for (const CLI::App* holder : {app, &root})
    {
        for (const std::string& arg : holder->remaining())
            if (!arg.empty() && arg[0] != '-')
            {
                word = arg;
                break;
            }
        if (!word.empty())
            break;
    }
    if (word.empty())
        return {};
    std::string commands;
    for (const CLI::App* sub : app->get_subcommands([](const CLI::App* s) { return !s->get_name().empty(); }))
        commands += (commands.empty() ? "" : ", ") + sub->get_name();
    const std::string of = app == &root ? "" : " of " + app->get_name();
    return Visible(word) + " is not a command" + of + ": give one of " + commands + ".";
}

// What a tool's main does with a parse error: the unknown command named, or the parser's own
// message; the parser's exit code either way. The parser's message may quote an argument (a file
// name): shown visibly.
inline int ExitForParseError(CLI::App& app, const CLI::ParseError& e)
{
    const std::string unknown = UnknownCommand(app);
    if (unknown.empty())
    {
        app.failure_message(
            [](const CLI::App* failed, const CLI::Error& error)
            {
                const std::string what = error.what();
                const std::string text = CLI::FailureMessage::simple(failed, error);
                return Visible(what) + text.substr(std::min(what.size(), text.size()));
            });
        return app.exit(e);
    }
    std::cerr << unknown << "\nRun with --help for more information." << std::endl;
    return e.get_exit_code();
}

} // namespace kelva::tools
