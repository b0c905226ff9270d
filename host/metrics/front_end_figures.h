// What a front-end counts for /metrics (its clients, requests, messages): a figure registered
// once under its family's name, help and one optional label, then counted from any thread
// without a lock. Figures live for the process; a front-end that never runs registers none,
// so its families are not shown.
//
//   static FrontEndFigure &requests = FrontEndFigure::Counter("dvphost_x_requests_total", "...");
//   requests.Add();
#ifndef DVPHOST_FRONT_END_FIGURES_H
#define DVPHOST_FRONT_END_FIGURES_H

#include <QtGlobal>

#include <atomic>

class MetricsText;

class FrontEndFigure {
public:
    // The same name, label and value give the same figure.
    static FrontEndFigure &Counter(const char *name, const char *help, const char *label = nullptr,
                                   const char *value = nullptr);
    static FrontEndFigure &Gauge(const char *name, const char *help, const char *label = nullptr,
                                 const char *value = nullptr);

    void Add(qint64 n = 1) { count.fetch_add(n, std::memory_order_relaxed); }
    void Set(qint64 v) { count.store(v, std::memory_order_relaxed); }
    qint64 Value() const { return count.load(std::memory_order_relaxed); }

    FrontEndFigure(const char *name, const char *help, bool gauge, const char *label,
                   const char *value);
    const char *const name;
    const char *const help;
    const bool gauge;
    const char *const label;
    const char *const labelValue;

private:
    std::atomic<qint64> count{0};
};

// Every registered figure, family by family.
void WriteFrontEndFigures(MetricsText *text);

#endif
