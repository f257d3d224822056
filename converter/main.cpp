// The entry: arguments, opening the three files, and reporting the outcome.
#include "layout.h"
#include "tarvelon.h"

#include <cstring>

void ReportAndExit(Int status, const char* message)
{
    const platform::Stream stream = status == statusSuccess ? platform::Stream::output : platform::Stream::error;
    if (message == nullptr)
        message = StatusMessage(status);
    platform::PutConsoleChar('\n');
    platform::WriteStream(stream, message, std::strlen(message));
    platform::FlushStream(stream);
    platform::PutConsoleChar('\n');
    platform::Exit(status);
}

Int RunConversion(CStdioFile& source, CStdioFile& layoutFile, CStdioFile& destination, Int skipCount)
{
    // Built once here and passed to every routine that needs it; in static storage, as no stack of
    // the DOS program could hold it.
    static FieldLayout layout;
    const Int layoutRead = ReadFieldLayout(layoutFile, layout);
    if (layoutRead != 1)
        return layoutRead == 0 ? statusParamRead : layoutRead;
    return ConvertFile(source, destination, skipCount, layout);
}

int main(int argc, char* argv[])
{
    platform::StartUp(argc, argv);
    if (argc < 5)
        ReportAndExit(statusUsage);
    const char* SourceFile = argv[1];
    const char* ParamFile = argv[2];
    const char* DestFile = argv[3];
    const char* numberOfLinesToSkip = argv[4];
    // Never destroyed: the process ends in ReportAndExit, whose exit writes out what is open.
    CStdioFile source, layoutFile, destination;
    // The files open in turn; the status (and message) of the one that fails to open.
    Int openFailure = statusSourceOpen;
    const char* openFailureMessage = nullptr;
    FileResult opened = source.Open(SourceFile, CStdioFile::typeText);
    if (opened == FileResult::done)
    {
        openFailure = statusParamOpen;
        opened = layoutFile.Open(ParamFile, CStdioFile::typeText);
    }
    if (opened == FileResult::done)
    {
        openFailure = statusDestinationOpen;
        openFailureMessage = destinationOpenMessage;
        // The destination must be neither of the files being read: emptying it would lose them.
        opened = destination.Open(DestFile, CStdioFile::typeText | CStdioFile::modeCreate, {&source, &layoutFile});
    }
    if (opened == FileResult::otherFailure)
        platform::EndAbnormally();
    if (opened != FileResult::done)
        ReportAndExit(openFailure, openFailureMessage);
    const Int skipCount = TextToInteger(numberOfLinesToSkip);
    const Int status = RunConversion(source, layoutFile, destination, skipCount);
    if (status == statusOtherFailure)
        platform::EndAbnormally();
    ReportAndExit(status);
}
