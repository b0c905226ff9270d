/*
 * Keeps one process-wide list of counters and gauges, found or created by name and label, and
 * writes them out as metric families. Counter and Gauge both end in Register, which holds the
 * list's mutex while it looks and adds. WriteFrontEndFigures holds the same mutex, so the list
 * cannot grow under it, while counts may still change as it reads them.
 */
#include "front_end_figures.h"

#include "metrics_text.h"

#include <QMutex>

#include <algorithm>
#include <cstring>
#include <deque>

namespace {

struct Registry {
    QMutex mutex;
    std::deque<FrontEndFigure> figures;  // never moved: front-ends hold references
};

Registry &TheRegistry()
{
    static Registry r;
    return r;
}

// Compares the text and not the pointers, since equal literals in two source files may have
// different addresses. Null equals only null, so no label and an empty label stay distinct.
bool Same(const char *a, const char *b)
{
    return (a == nullptr || b == nullptr) ? a == b : std::strcmp(a, b) == 0;
}

// Help and kind take no part in the match: the first registration decides them. The strings are
// kept as bare pointers, so they must live as long as the process, as literals do.
FrontEndFigure &Register(const char *name, const char *help, bool gauge, const char *label,
                         const char *value)
{
    Registry &r = TheRegistry();
    QMutexLocker lock(&r.mutex);
    for (FrontEndFigure &f : r.figures) {
        if (Same(f.name, name) && Same(f.label, label) && Same(f.labelValue, value))
            return f;
    }
    // Growing a deque at its end leaves references to its elements valid, where a vector could
    // move them. The figure is built in place because its atomic cannot be copied.
    r.figures.emplace_back(name, help, gauge, label, value);
    return r.figures.back();
}

}  // namespace

FrontEndFigure::FrontEndFigure(const char *n, const char *h, bool g, const char *l, const char *v)
    : name(n), help(h), gauge(g), label(l), labelValue(v)
{}

FrontEndFigure &FrontEndFigure::Counter(const char *name, const char *help, const char *label,
                                        const char *value)
{
    return Register(name, help, false, label, value);
}

FrontEndFigure &FrontEndFigure::Gauge(const char *name, const char *help, const char *label,
                                      const char *value)
{
    return Register(name, help, true, label, value);
}

void WriteFrontEndFigures(MetricsText *text)
{
    Registry &r = TheRegistry();
    QMutexLocker lock(&r.mutex);
    // A family's samples together, whatever the order the front-ends registered them in.
    QList<const FrontEndFigure *> sorted;
    for (const FrontEndFigure &f : r.figures)
        sorted.append(&f);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const FrontEndFigure *a, const FrontEndFigure *b) {
                         return std::strcmp(a->name, b->name) < 0;
                     });
    for (const FrontEndFigure *f : sorted) {
        text->Family(f->name, f->gauge ? "gauge" : "counter", QString::fromUtf8(f->help));
        MetricLabels labels;
        if (f->label)
            labels.append(qMakePair(QByteArray(f->label), QString::fromUtf8(f->labelValue)));
        text->Sample(f->name, labels, double(f->Value()));
    }
}
