// Runs the end-to-end tables. Options before the test framework's own:
//   --program=PATH  --variant=posix|dos|win32|dosbox  --launcher="WORDS"  --temporary=FOLDER
// (each sets the environment setting that program.h names). Built with FAULT_ROWS, it runs the
// rows that need a fault-injection build instead; with WINE_ROWS, those of the Windows program
// alone. With --prepare-batch it runs no test: it has
// the launcher run the whole table at once, in a fresh folder under the temporary one, so that
// each row later finds its outcome ready (PrepareBatch).
#include "program.h"

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    const struct
    {
        const char* option;
        const char* setting;
    } options[] = {{"--program=", "TARVELON_PROGRAM"}, {"--variant=", "TARVELON_VARIANT"},
                   {"--launcher=", "TARVELON_LAUNCHER"}, {"--temporary=", "TARVELON_TEST_TMP"}};
    for (int i = 1; i < argc; ++i)
    {
        for (const auto& entry : options)
            if (std::strncmp(argv[i], entry.option, std::strlen(entry.option)) == 0)
                setenv(entry.setting, argv[i] + std::strlen(entry.option), 1);
    }
#if !defined(WINE_ROWS)
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--prepare-batch") == 0)
            return PrepareBatch(MakeTemporaryFolder());
#endif
    testing::InitGoogleTest(&argc, argv);
#if defined(FAULT_ROWS)
    RegisterEndToEndTests(true);
#elif defined(WINE_ROWS)
    RegisterWindowsTests();
#else
    RegisterEndToEndTests(false);
    RegisterTerminalTests();
    RegisterInterruptionTests();
#endif
    return RUN_ALL_TESTS();
}
