// The print client's application object: decides whether this process is a request to stop the
// session's running instance ("/exit"), a second instance (which ends at once), or the session's one
// working instance, which runs the hidden dialog until it ends.
#pragma once

class CPrintDocumentApp {
public:
    // False when the process is to end at once ("/exit", second instance); true once the dialog ran.
    bool InitInstance(int argc, char** argv);
    // Runs at the end of every process.
    int ExitInstance();

    // Whether one whole argument (the program path included) is exactly "/exit".
    static bool HasExitArgument(int argc, char** argv);
};
