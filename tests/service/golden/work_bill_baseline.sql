 SELECT t1.FBillNo AS ICMONumber, t3.FWorkBillNO AS FWorkBillNo, 
 t7.FID AS FOperNumber, t7.FName AS FOperName,t4.FName as FItemName,  
 t4.FNumber AS FItemNumber,t4.FShortNumber AS FItemShortNumber, t4.FModel AS FModel, 
 t6.FName AS FUnitName, t9.FName AS FStandUnit,
 t3.FAuxQtyPlan AS FAuxQtyPlan , t3.FAuxQtyRecive AS FAuxQtyRecive,
 t3.FAuxQtyFinish AS FAuxQtyFinish, t8.FName AS FTimeUnit,FTimeSetup = (CASE WHEN (t3.FAuxQtyPlan < t3.FAuxQtyFinish) THEN 0  ELSE t3.FTimeSetup END),
  t3.FPlanStartDate AS FPlanStartDate, t3.FPlanEndDate AS FPlanEndDate, 
 t3.FPriority AS FPriority,FAuxQtyRemains = ( CASE WHEN (t3.FAuxQtyPlan < t3.FAuxQtyFinish) THEN 0  ELSE (t3.FAuxQtyPlan - t3.FAuxQtyFinish)  END ) , 
 FRemainFTimeRun = (CASE WHEN (t3.FAuxQtyPlan < t3.FAuxQtyFinish) THEN 0 ELSE ROUND(CEILING(t3.FTimeRun *t6.FCoefficient*(t3.FAuxQtyPlan -t3.FAuxQtyFinish) / ( CASE t3.FWorkQty WHEN 0 THEN  1  ELSE  t3.FWorkQty END)),2) END) ,
 FRemainTime =(CASE WHEN (t3.FAuxQtyPlan < t3.FAuxQtyFinish) THEN 0 ELSE ( t3.FTimeSetup +  t3.FTimeRun * ( CASE t3.FWorkQty WHEN 0 THEN  (t3.FAuxQtyPlan -t3.FAuxQtyFinish)  ELSE (round((t3.FAuxQtyPlan -t3.FAuxQtyFinish)/ t3.FWorkQty ,0,1) +1) END)) END)  ,   
 t3.FWBInterID as FWBInterID,convert(datetime,convert(varchar(30),t2.FDate,111)) AS FDate 
,t10.FName as FWorkCenter,t11.FName as FTeam,t12.FName as FWorker,t13.FName as FDevice 
,t4.FQtyDecimal 
,t3.FOperSN as FOperSN
 FROM icmo t1 
 JOIN SHWorkBill t2 ON t1.FInterID = t2.FICMOInterID 
 JOIN SHWorkBillEntry t3 ON t3.FInterID = t2.FInterID 
 LEFT JOIN t_ICItem t4 ON t1.FItemID = t4.FItemID 
 LEFT JOIN t_MeasureUnit t6 ON t1.FUnitID = t6.FMeasureUnitID 
 LEFT JOIN t_SubMessage t7 ON  t3.FOperID = t7.FInterID 
 LEFT JOIN t_SubMessage t8 ON t3.FTimeUnit = t8.FInterID 
 LEFT JOIN t_MeasureUnit t9 ON t4.FUnitID = t9.FMeasureUnitID  
 LEFT JOIN t_WorkCenter t10 ON t3.FWorkCenterID = t10.FItemId
 LEFT JOIN t_SubMessage t11 ON t3.FTeamID = t11.FInterId
 LEFT JOIN t_Emp t12 ON t3.FWorkerID = t12.FItemID
 LEFT JOIN t_Resource t13 ON t3.FDeviceID = t13.FInterID
 WHERE t3.FStatus = 1  
 AND t1.FStatus in (1,2) AND t1.FSuspend = 0   AND ( 
  DateDiff(DAY,t3.FPlanStartDate , '2026-12-18') = 0 
 ) 
 ORDER BY t3.FPlanStartDate ,t3.FPriority