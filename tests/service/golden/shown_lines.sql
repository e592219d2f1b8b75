 SELECT t3.FWBInterID AS FWBInterID 
 FROM icmo t1 
 JOIN SHWorkBill t2 ON t1.FInterID = t2.FICMOInterID 
 JOIN SHWorkBillEntry t3 ON t3.FInterID = t2.FInterID 
 WHERE t3.FStatus = 1  
 AND t1.FStatus in (1,2) AND t1.FSuspend = 0   AND t3.FWorkCenterID = 7
 AND ( 
  DateDiff(DAY,t3.FPlanStartDate ,'2026-12-18') > 0  OR   DateDiff(DAY,t3.FPlanStartDate , '2026-12-18') = 0 
 ) 
 AND t3.FTeamID = 1
 AND t3.FWorkerID = 2
 AND t3.FDeviceID = 3
 AND t3.FWBInterID IN (11, 12, 13) 