 SELECT t10.FCapacity * t10.FEfficiency AS FDayCapacity, 
 DateDiff(DAY, '2026-12-18', t3.FPlanStartDate) AS FDay, t8.FName AS FTimeUnit, 
 t1.FInterID AS FICMOInterID, 
 FRemainTime =(CASE WHEN (t3.FAuxQtyPlan < t3.FAuxQtyFinish) THEN 0 ELSE ( t3.FTimeSetup +  t3.FTimeRun * ( CASE t3.FWorkQty WHEN 0 THEN  (t3.FAuxQtyPlan -t3.FAuxQtyFinish)  ELSE (round((t3.FAuxQtyPlan -t3.FAuxQtyFinish)/ t3.FWorkQty ,0,1) +1) END)) END) 
 FROM t_WorkCenter t10 
 LEFT JOIN SHWorkBillEntry t3 ON t3.FWorkCenterID = t10.FItemID AND t3.FStatus = 1 
  AND DateDiff(DAY, '2026-12-18', t3.FPlanStartDate) >= 0 AND DateDiff(DAY, '2026-12-18', t3.FPlanStartDate) < 14
 LEFT JOIN SHWorkBill t2 ON t3.FInterID = t2.FInterID 
 LEFT JOIN icmo t1 ON t1.FInterID = t2.FICMOInterID AND t1.FStatus in (1,2) AND t1.FSuspend = 0 
 LEFT JOIN t_SubMessage t8 ON t3.FTimeUnit = t8.FInterID 
 WHERE t10.FItemID = 1001