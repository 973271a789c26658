#pragma once
// Reader of ncnn's text graph (".param"): the layer list with blob names and parameters.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace tarn::upscaler {

struct ParamValue
{
    bool array = false;
    std::vector<double> values; // one value unless `array`
};

struct ParamLayer
{
    QString type;
    QString name;
    QStringList bottoms;
    QStringList tops;
    std::map<int, ParamValue> params; // by parameter id (array ids already decoded)
    int line = 0;                     // line number in the file, for messages
};

struct ParamGraph
{
    std::vector<ParamLayer> layers;
    int blobCount = 0;
};

/// Parses the text form; `origin` names the file in error messages. Throws UpscalerError.
ParamGraph parseParamText(const QByteArray &text, const QString &origin);

} // namespace tarn::upscaler
