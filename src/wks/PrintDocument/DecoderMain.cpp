// docrelay-decoder: decodes one page for docrelay in a process of its own (platform/PageDecodeHelper.h).
#include "platform/PageDecodeHelper.h"

int main(int argc, char** argv)
{
    return ImageDecoder::DecodeHelper::Main(argc, argv);
}
