// What a run's items cost the line: for each period group, the requests and characters of one
// read of it as the driver plans them (its own read list, walked without a link), the time that
// takes at the line's speed and turnaround, and the share of the line the group's period asks
// for.
#ifndef DVPHOST_SERVICE_LINE_BUDGET_H
#define DVPHOST_SERVICE_LINE_BUDGET_H

#include "commands/invocation.h"
#include "driver/session.h"

struct GroupBudget {
    int group = 0;  // in RunOptions::groups
    QString label;
    int items = 0;
    int requests = 0;
    qint64 characters = 0;  // both ways: the requests and their replies
    qint64 readNs = 0;      // one read of every item of the group
    qint64 periodMs = 0;    // 0: every cycle
    double share = -1;      // of the line's time; -1: back to back (it takes what is left)
};

struct LineBudget {
    QString line;        // "9600 7E1"
    bool timed = true;   // false over Modbus TCP: no serial line to share
    QList<GroupBudget> groups;
    double share = 0;    // the groups' shares together
};

// Before the loop starts (the driver's read list is left empty).
LineBudget MeasureBudget(Session &s, const Invocation &in);
// A group whose period is shorter than one read of it takes: the line cannot serve it.
// "FILE:LINE:COLUMN: ..." per such group.
QStringList PeriodProblems(const LineBudget &budget, const Invocation &in);
// The budget as check prints it: a table, then the share in words.
QStringList BudgetLines(const LineBudget &budget);
// The warning when the periods ask for more than the line has, naming the costliest groups;
// empty when they fit.
QString OverBudgetWarning(const LineBudget &budget);

#endif
