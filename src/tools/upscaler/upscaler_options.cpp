/*
 * Turns the program's arguments into an UpscalerOptions, or throws an UpscalerError whose message
 * ends by pointing to -h. A QCommandLineParser first splits the arguments and finds unknown
 * options; a loop over the options that take a value then checks and stores the ones given,
 * leaving the struct's defaults for the rest. Numbers pass through wholeNumber, and failures are
 * raised through bad. Paths are only copied here, so a missing input or model folder is not
 * noticed.
 */
#include "upscaler_options.h"

#include "upscaler_error.h"

#include <QCommandLineParser>

namespace tarn::upscaler {
namespace {

// Never returns, so the checks below can call it as a plain statement and go on with the valid
// case.
[[noreturn]] void bad(const QString &what)
{
    throw UpscalerError(what + QStringLiteral(" (see -h)"));
}

// Reads a decimal number between low and high, both included. Spaces around it are dropped; empty
// text, trailing letters and numbers too large for an int make toInt fail. "-s 17" with the range
// 1 to 16 gives "invalid value '17' for -s (see -h)".
int wholeNumber(const QString &text, QChar option, int low, int high)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < low || value > high)
        bad(QStringLiteral("invalid value '%1' for -%2").arg(text, option));
    return value;
}

} // namespace

// The defaults quoted here repeat the initialisers of UpscalerOptions, and the 32 of -t repeats a
// check in parseUpscalerOptions: change them together.
QString upscalerUsage()
{
    return QStringLiteral(
        "Usage: tarn-upscaler -i INPUT -o OUTPUT [options]\n"
        "Upscales pictures with the Real-ESRGAN network of an ncnn model, on the CPU.\n"
        "\n"
        "  -i INPUT       picture (jpg/png/webp) or folder of pictures\n"
        "  -o OUTPUT      output picture, or output folder for a folder (created if missing)\n"
        "  -s SCALE       upscale ratio, the model's own (default 4)\n"
        "  -t TILE        strip width in pixels, >= 32; 0 = automatic (default 0)\n"
        "  -m MODELS      folder holding NAME-xSCALE.param and .bin (default: models)\n"
        "  -n NAME        model name (default realesr-animevideov3)\n"
        "  -g GPU         accepted and ignored: this program always runs on the CPU\n"
        "  -j L:P:S       threads to load, process and save pictures (default 1:2:2); the\n"
        "                 network always runs on every core this program may use\n"
        "  -f FORMAT      output format jpg, png or webp (default: the output's extension, else png)\n"
        "  -v             verbose output\n"
        "  -h             show this help\n"
        "\n"
        "Prints \"[done/total] name\" after each picture is written and, a few times a second,\n"
        "the share of the work done (\"37.50%\"). Exits with 0 only when every picture was\n"
        "written. A picture equal to the one before it, and every region whose input did not\n"
        "change, take the previous output (the same bytes as computing them; -v counts them;\n"
        "TARN_UPSCALER_REUSE=0 computes everything). The fastest path this processor runs is\n"
        "chosen (amx, avx512bf16, avx512, avx2, generic; -v names it); the environment variable\n"
        "TARN_UPSCALER_KERNELS=NAME forces one.\n");
}

UpscalerOptions parseUpscalerOptions(const QStringList &args)
{
    // Short options as getopt reads them: "-s 2" or "-s2", flags grouped as in "-vh".
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // The loop below follows this order, not the command line's: "-t 5 -s 99" complains about -s.
    const QString valued = QStringLiteral("iosmntgjf");
    for (const QChar name : valued)
        parser.addOption(QCommandLineOption(QString(name), QString(), QStringLiteral("value")));
    // x is registered only so that it gets its own message below instead of "unknown option".
    for (const QChar name : QStringLiteral("vhx"))
        parser.addOption(QCommandLineOption(QString(name), QString()));
    // The parser expects the program's path first.
    if (!parser.parse(QStringList{QStringLiteral("tarn-upscaler")} + args)) {
        // No unknown name means another mistake, such as a value left out, which the parser's own
        // text describes.
        const QStringList unknown = parser.unknownOptionNames();
        if (unknown.isEmpty())
            bad(parser.errorText());
        bad(QStringLiteral("unknown option '%1%2'")
                .arg(unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--"),
                     unknown.first()));
    }
    if (!parser.positionalArguments().isEmpty())
        bad(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    if (parser.isSet(QStringLiteral("x")))
        bad(QStringLiteral("-x (test-time augmentation) is not supported"));

    UpscalerOptions o;
    o.verbose = parser.isSet(QStringLiteral("v"));
    o.help = parser.isSet(QStringLiteral("h"));
    bool haveInput = false;
    bool haveOutput = false;
    for (const QChar option : valued) {
        if (!parser.isSet(QString(option)))
            continue;
        // For a repeated option this is the last value: "-s 2 -s 3" gives 3.
        const QString value = parser.value(QString(option));
        switch (option.toLatin1()) {
        case 'i':
            o.input = value;
            // An empty value counts as not given and ends in the "both are required" message.
            haveInput = !value.isEmpty();
            break;
        case 'o':
            o.output = value;
            haveOutput = !value.isEmpty();
            break;
        case 's':
            o.scale = wholeNumber(value, option, 1, 16);
            break;
        case 't': {
            o.tile = wholeNumber(value, option, 0, 1 << 20);
            // wholeNumber lets 1 to 31 through, because 0 has to stay valid as the automatic
            // choice.
            if (o.tile != 0 && o.tile < 32)
                bad(QStringLiteral("tile size must be 0 (automatic) or at least 32, not %1").arg(o.tile));
            break;
        }
        case 'm':
            if (value.isEmpty())
                bad(QStringLiteral("-m needs a folder"));
            o.modelDir = value;
            break;
        case 'n':
            // Both kinds of separator are refused on every platform, so the folder is chosen with
            // -m alone.
            if (value.isEmpty() || value.contains(QLatin1Char('/')) || value.contains(QLatin1Char('\\')))
                bad(QStringLiteral("invalid model name '%1'").arg(value));
            o.modelName = value;
            break;
        case 'g':
            break; // there is no GPU to choose
        case 'j': {
            // "1:2:2" gives three parts. "1::2" does too, but its empty middle part then fails in
            // wholeNumber.
            const QStringList parts = value.split(QLatin1Char(':'));
            if (parts.size() != 3)
                bad(QStringLiteral("-j takes load:proc:save thread counts, not '%1'").arg(value));
            o.loadThreads = wholeNumber(parts[0], option, 1, 64);
            o.procThreads = wholeNumber(parts[1], option, 1, 64);
            o.saveThreads = wholeNumber(parts[2], option, 1, 64);
            break;
        }
        case 'f':
            o.format = imageFormatFromName(value);
            if (!o.format)
                bad(QStringLiteral("unsupported output format '%1' (jpg, png or webp)").arg(value));
            break;
        }
    }
    // Help needs no input or output, so it returns before they are required; bad values have
    // already been refused by then.
    if (o.help)
        return o;
    if (!haveInput || !haveOutput)
        bad(QStringLiteral("both -i INPUT and -o OUTPUT are required"));
    return o;
}

} // namespace tarn::upscaler
