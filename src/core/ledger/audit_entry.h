// One row of the audit trail: who did which supervisor or engineer action, when and where, on
// what, from which value to which, and why. `user` is the person whose authority the action took;
// `acting_for` the user logged in at the station when that was someone else (an operator for whom
// a supervisor typed their name and password), else empty. The store only ever adds rows.
#pragma once

#include <QDateTime>
#include <QString>

struct AuditEntry {
    QDateTime time;  // UTC; set by the store when invalid
    QString station;
    QString user;
    QString acting_for;
    QString action;  // a word such as "serials reset", "users add"
    QString object;  // the job, series, user or setting acted on
    QString old_value;
    QString new_value;
    QString reason;
};

namespace audit_csv {

// time,station,user,acting_for,action,object,old_value,new_value,reason
extern const QString HEADER;
QString line(const AuditEntry& entry);

} // namespace audit_csv
