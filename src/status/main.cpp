// quorvane-status: the one-shot printout and its machine-readable forms, for servers and scripts.
// It links the core library only, so it starts without any graphical library.

#include "Modes.h"
#include "base/Machine.h"
#include "printout/PrintStatus.h"

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace quorvane;
    // Every argument reads as if it followed the application's "--print-status".
    std::vector<std::string> arguments{"--print-status"};
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    const Invocation invocation = chooseMode(arguments);
    std::ostringstream err;
    const int status = runPrintStatus(Machine::fromEnvironment(), invocation.outputPath, std::cout,
                                      err, printFormat(invocation));
    // The refusal names the application's option; here it names this program.
    if (err.str() == outsideTemporaryFolderMessage)
        std::cerr << "quorvane-status writes only inside a temporary folder.\n";
    else
        std::cerr << err.str();
    return status;
}
