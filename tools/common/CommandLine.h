// Start-up shared by the command-line tools: the tool object made on first use, and the parse
// that turns every failure into a message and exit status 1.
#pragma once

#include "UnknownCommand.h"
#include "VisibleText.h"

#include <GCBase/GCException.h>

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <memory>

namespace kelva::tools
{

// Made on first use, inside the command handlers: a help request or a command-line error never
// searches the network, and a failing start-up ends like every other failure.
template <typename Tool>
class LazyTool
{
public:
    Tool& operator()()
    {
        if (!m_tool)
            m_tool = std::make_unique<Tool>();
        return *m_tool;
    }

private:
    std::unique_ptr<Tool> m_tool;
};

// Parses the command line, which runs the chosen command's handlers; answers the exit status.
inline int RunCommandLine(CLI::App& app, int argc, char** argv)
{
    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& e)
    {
        return ExitForParseError(app, e);
    }
    // Lines of the tool's own, each already shown visibly.
    catch (const MultiLineError& e)
    {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    // Any other failure's text may quote a camera's (a name in its GenICam description, a
    // feature's value, its answer) or a file's: one line, its control characters made visible.
    catch (const GENICAM_NAMESPACE::GenericException& e)
    {
        std::cerr << Visible(e.what()) << std::endl;
        return 1;
    }
    catch (const std::exception& e)
    {
        std::cerr << Visible(e.what()) << std::endl;
        return 1;
    }
    return 0;
}

} // namespace kelva::tools
