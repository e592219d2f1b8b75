// A small plant for the screen's tests, loaded with `orvo-priority init-db --empty --data`.
//
// Work centre 10 has eight lines on DAY in three shifts that share their planned starts
// (06:00, 14:00, 22:00), so that the second sort key decides the order inside a shift and each
// key gives another order; one more line of the day before is still open (not-closed), and
// work centre 11 has a line of its own.

export const DAY = '2026-03-02';
export const CENTRE = 10;
export const OTHER_CENTRE = 11;
export const TEAMS = { a: 701, b: 702 };
export const WORKER = 801;

// id, day, start, end, priority, setup, run, planned, finished, bill date, team, worker, centre
const LINES = [
  [101, DAY, '06:00', '10:00', 3, 10, 2, 20, 0, '2026-02-20', 701, 801, 10],
  [102, DAY, '06:00', '08:00', 1, 5, 1, 30, 0, '2026-02-25', 702, 0, 10],
  [103, DAY, '06:00', '12:00', 2, 0, 3, 10, 5, '2026-02-22', 701, 801, 10],
  [104, DAY, '14:00', '16:00', 2, 20, 1, 12, 0, '2026-02-27', 702, 0, 10],
  [105, DAY, '14:00', '18:00', 1, 0, 2, 40, 10, '2026-02-21', 701, 0, 10],
  [106, DAY, '14:00', '15:00', 3, 15, 1, 5, 0, '2026-02-24', 0, 0, 10],
  [107, DAY, '22:00', '23:30', 2, 30, 1, 8, 0, '2026-02-26', 702, 0, 10],
  [108, DAY, '22:00', '23:00', 1, 5, 4, 6, 0, '2026-02-23', 701, 801, 10],
  [109, '2026-03-01', '14:00', '18:00', 1, 10, 1, 9, 3, '2026-02-19', 701, 0, 10],
  [110, DAY, '06:00', '09:00', 1, 10, 1, 5, 0, '2026-02-28', 701, 0, 11],
];

export function plant() {
  const entries = [];
  const bills = [];
  for (const [id, day, start, end, priority, setup, run, plan, finish, billDate, team, worker, centre] of LINES) {
    bills.push({ FInterID: id, FBillNo: `WB-${id}`, FICMOInterID: 1, FDate: `${billDate} 09:00:00` });
    entries.push({
      FWBInterID: id, FInterID: id, FWorkBillNO: `WB-${id}`, FOperSN: 10, FOperID: 501,
      FWorkCenterID: centre, FTeamID: team, FWorkerID: worker, FDeviceID: id === 103 ? 901 : 0,
      FStatus: 1, FPriority: priority, FAuxQtyPlan: plan, FAuxQtyFinish: finish, FWorkQty: 1,
      FTimeUnit: 601, FTimeSetup: setup, FTimeRun: run,
      FPlanStartDate: `${day} ${start}:00`, FPlanEndDate: `${day} ${end}:00`,
    });
  }
  return {
    t_Department: [{ FItemID: 1, FNumber: 'D01', FName: '总装车间' }],
    t_WorkCenter: [
      { FItemID: 10, FNumber: 'WC01', FShortNumber: 'A1', FName: '装配一线', FDeptID: 1 },
      { FItemID: 11, FNumber: 'WC02', FShortNumber: 'A2', FName: '喷涂线', FDeptID: 1 },
    ],
    t_SubMessage: [
      { FInterID: 501, FTypeID: 61, FID: 'OP10', FName: '装配' },
      { FInterID: 601, FTypeID: 63, FID: 'MIN', FName: '分钟' },
      { FInterID: 701, FTypeID: 62, FID: 'T01', FName: '甲班' },
      { FInterID: 702, FTypeID: 62, FID: 'T02', FName: '乙班' },
    ],
    t_Emp: [{ FItemID: 801, FNumber: 'E01', FName: '张三', FProfessionalGroup: 701 }],
    t_Resource: [{ FInterID: 901, FNumber: 'M01', FName: '压机' }],
    t_MeasureUnit: [{ FMeasureUnitID: 1, FNumber: 'PCS', FName: '件', FCoefficient: '1' }],
    t_ICItem: [{ FItemID: 300, FNumber: 'P-001', FName: '齿轮箱', FModel: 'GB-7', FUnitID: 1, FQtyDecimal: 0 }],
    icmo: [{ FInterID: 1, FBillNo: 'MO-001', FItemID: 300, FUnitID: 1, FStatus: 1, FSuspend: 0 }],
    SHWorkBill: bills,
    SHWorkBillEntry: entries,
  };
}
