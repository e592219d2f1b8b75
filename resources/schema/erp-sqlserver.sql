-- The ERP tables that OrvoMWBPriority reads and writes, for a SQL Server test database.
-- Generated from src/schema/erp_schema.cc (orvo_schema_tool --sqlserver); edit that file, not this one.

CREATE TABLE [dbo].[t_Department] (
    [FItemID] int NOT NULL,
    [FNumber] nvarchar(80) NOT NULL CONSTRAINT [DF_t_Department_FNumber] DEFAULT (N''),
    [FName] nvarchar(80) NOT NULL,
    [FShortNumber] nvarchar(80) NULL,
    [FParentID] int NOT NULL CONSTRAINT [DF_t_Department_FParentID] DEFAULT (0),
    [FManager] int NULL,
    [FPhone] nvarchar(40) NULL,
    [FDeleted] smallint NOT NULL CONSTRAINT [DF_t_Department_FDeleted] DEFAULT (0),
    [FDetail] smallint NOT NULL CONSTRAINT [DF_t_Department_FDetail] DEFAULT (1),
    [FCreateDate] datetime NOT NULL CONSTRAINT [DF_t_Department_FCreateDate] DEFAULT (getdate()),
    [FModifyTime] datetime NULL,
    CONSTRAINT [PK_t_Department] PRIMARY KEY CLUSTERED ([FItemID])
);
GO
CREATE INDEX [IX_t_Department_FNumber] ON [dbo].[t_Department] ([FNumber]);
GO

CREATE TABLE [dbo].[t_item] (
    [FItemID] int NOT NULL,
    [FItemClassID] int NOT NULL,
    [FNumber] nvarchar(80) NOT NULL,
    [FName] nvarchar(255) NOT NULL,
    [FShortNumber] nvarchar(80) NULL,
    [FParentID] int NOT NULL CONSTRAINT [DF_t_item_FParentID] DEFAULT (0),
    [FLevel] smallint NOT NULL CONSTRAINT [DF_t_item_FLevel] DEFAULT (1),
    [FDetail] smallint NOT NULL CONSTRAINT [DF_t_item_FDetail] DEFAULT (1),
    [FDeleted] smallint NOT NULL CONSTRAINT [DF_t_item_FDeleted] DEFAULT (0),
    [FFullNumber] nvarchar(255) NULL,
    [FUnUsed] bit NULL,
    [FCreateDate] datetime NOT NULL CONSTRAINT [DF_t_item_FCreateDate] DEFAULT (getdate()),
    [FModifyTime] datetime NULL,
    CONSTRAINT [PK_t_item] PRIMARY KEY CLUSTERED ([FItemID])
);
GO
CREATE INDEX [IX_t_item_Class_Number] ON [dbo].[t_item] ([FItemClassID], [FNumber]);
GO
CREATE INDEX [IX_t_item_FShortNumber] ON [dbo].[t_item] ([FShortNumber]);
GO

CREATE TABLE [dbo].[t_WorkCenter] (
    [FItemID] int NOT NULL,
    [FNumber] nvarchar(80) NOT NULL,
    [FName] nvarchar(80) NOT NULL,
    [FShortNumber] nvarchar(80) NULL,
    [FParentID] int NOT NULL CONSTRAINT [DF_t_WorkCenter_FParentID] DEFAULT (0),
    [FDeptID] int NOT NULL CONSTRAINT [DF_t_WorkCenter_FDeptID] DEFAULT (0),
    [FWorkCenterType] int NOT NULL CONSTRAINT [DF_t_WorkCenter_FWorkCenterType] DEFAULT (1),
    [FCapacity] decimal(28,10) NOT NULL CONSTRAINT [DF_t_WorkCenter_FCapacity] DEFAULT (0),
    [FEfficiency] decimal(28,10) NOT NULL CONSTRAINT [DF_t_WorkCenter_FEfficiency] DEFAULT (1),
    [FCalendarID] int NULL,
    [FDeleted] smallint NOT NULL CONSTRAINT [DF_t_WorkCenter_FDeleted] DEFAULT (0),
    [FNote] nvarchar(255) NOT NULL CONSTRAINT [DF_t_WorkCenter_FNote] DEFAULT (N''),
    [FCreateDate] datetime NOT NULL CONSTRAINT [DF_t_WorkCenter_FCreateDate] DEFAULT (getdate()),
    [FModifyTime] datetime NULL,
    CONSTRAINT [PK_t_WorkCenter] PRIMARY KEY CLUSTERED ([FItemID])
);
GO
CREATE INDEX [IX_t_WorkCenter_Parent_Number] ON [dbo].[t_WorkCenter] ([FParentID], [FNumber]);
GO
CREATE INDEX [IX_t_WorkCenter_FShortNumber] ON [dbo].[t_WorkCenter] ([FShortNumber]);
GO
CREATE INDEX [IX_t_WorkCenter_FDeptID] ON [dbo].[t_WorkCenter] ([FDeptID]);
GO

CREATE TABLE [dbo].[t_SubMessage] (
    [FInterID] int NOT NULL,
    [FTypeID] int NOT NULL,
    [FID] nvarchar(80) NOT NULL,
    [FName] nvarchar(80) NOT NULL,
    [FParentID] int NOT NULL CONSTRAINT [DF_t_SubMessage_FParentID] DEFAULT (0),
    [FDeleted] smallint NOT NULL CONSTRAINT [DF_t_SubMessage_FDeleted] DEFAULT (0),
    [FDetail] smallint NOT NULL CONSTRAINT [DF_t_SubMessage_FDetail] DEFAULT (0),
    [FSystemType] smallint NOT NULL CONSTRAINT [DF_t_SubMessage_FSystemType] DEFAULT (1),
    [FNote] nvarchar(255) NOT NULL CONSTRAINT [DF_t_SubMessage_FNote] DEFAULT (N''),
    [FCreateDate] datetime NOT NULL CONSTRAINT [DF_t_SubMessage_FCreateDate] DEFAULT (getdate()),
    CONSTRAINT [PK_t_SubMessage] PRIMARY KEY CLUSTERED ([FInterID])
);
GO
CREATE INDEX [IX_t_SubMessage_Type_FID] ON [dbo].[t_SubMessage] ([FTypeID], [FID]);
GO

CREATE TABLE [dbo].[t_Emp] (
    [FItemID] int NOT NULL,
    [FNumber] nvarchar(80) NOT NULL,
    [FName] nvarchar(80) NOT NULL,
    [FShortNumber] nvarchar(80) NULL,
    [FProfessionalGroup] int NOT NULL CONSTRAINT [DF_t_Emp_FProfessionalGroup] DEFAULT (0),
    [FDepartmentID] int NOT NULL CONSTRAINT [DF_t_Emp_FDepartmentID] DEFAULT (0),
    [FGender] smallint NULL,
    [FBirthday] datetime NULL,
    [FHireDate] datetime NULL,
    [FPhone] nvarchar(40) NULL,
    [FEmail] nvarchar(80) NULL,
    [FDeleted] smallint NOT NULL CONSTRAINT [DF_t_Emp_FDeleted] DEFAULT (0),
    [FCreateDate] datetime NOT NULL CONSTRAINT [DF_t_Emp_FCreateDate] DEFAULT (getdate()),
    [FModifyTime] datetime NULL,
    CONSTRAINT [PK_t_Emp] PRIMARY KEY CLUSTERED ([FItemID])
);
GO
CREATE INDEX [IX_t_Emp_Group_Number] ON [dbo].[t_Emp] ([FProfessionalGroup], [FNumber]);
GO

CREATE TABLE [dbo].[t_Resource] (
    [FInterID] int NOT NULL,
    [FNumber] nvarchar(80) NOT NULL CONSTRAINT [DF_t_Resource_FNumber] DEFAULT (N''),
    [FName] nvarchar(80) NOT NULL,
    [FModel] nvarchar(80) NULL,
    [FWorkCenterID] int NOT NULL CONSTRAINT [DF_t_Resource_FWorkCenterID] DEFAULT (0),
    [FStatus] smallint NOT NULL CONSTRAINT [DF_t_Resource_FStatus] DEFAULT (1),
    [FCapacity] decimal(28,10) NOT NULL CONSTRAINT [DF_t_Resource_FCapacity] DEFAULT (0),
    [FPurchaseDate] datetime NULL,
    [FDeleted] smallint NOT NULL CONSTRAINT [DF_t_Resource_FDeleted] DEFAULT (0),
    [FCreateDate] datetime NOT NULL CONSTRAINT [DF_t_Resource_FCreateDate] DEFAULT (getdate()),
    CONSTRAINT [PK_t_Resource] PRIMARY KEY CLUSTERED ([FInterID])
);
GO
CREATE INDEX [IX_t_Resource_FWorkCenterID] ON [dbo].[t_Resource] ([FWorkCenterID]);
GO

CREATE TABLE [dbo].[t_MeasureUnit] (
    [FMeasureUnitID] int NOT NULL,
    [FNumber] nvarchar(80) NOT NULL CONSTRAINT [DF_t_MeasureUnit_FNumber] DEFAULT (N''),
    [FName] nvarchar(80) NOT NULL,
    [FUnitGroupID] int NOT NULL CONSTRAINT [DF_t_MeasureUnit_FUnitGroupID] DEFAULT (0),
    [FCoefficient] decimal(28,10) NOT NULL CONSTRAINT [DF_t_MeasureUnit_FCoefficient] DEFAULT (1),
    [FStandard] smallint NOT NULL CONSTRAINT [DF_t_MeasureUnit_FStandard] DEFAULT (0),
    [FPrecision] smallint NOT NULL CONSTRAINT [DF_t_MeasureUnit_FPrecision] DEFAULT (2),
    [FDeleted] smallint NOT NULL CONSTRAINT [DF_t_MeasureUnit_FDeleted] DEFAULT (0),
    CONSTRAINT [PK_t_MeasureUnit] PRIMARY KEY CLUSTERED ([FMeasureUnitID])
);
GO

CREATE TABLE [dbo].[t_ICItem] (
    [FItemID] int NOT NULL,
    [FNumber] nvarchar(80) NOT NULL,
    [FName] nvarchar(255) NOT NULL,
    [FShortNumber] nvarchar(80) NULL,
    [FModel] nvarchar(255) NULL,
    [FUnitID] int NOT NULL,
    [FQtyDecimal] smallint NOT NULL CONSTRAINT [DF_t_ICItem_FQtyDecimal] DEFAULT (2),
    [FErpClsID] int NOT NULL CONSTRAINT [DF_t_ICItem_FErpClsID] DEFAULT (2),
    [FHelpCode] nvarchar(80) NULL,
    [FNetWeight] decimal(28,10) NOT NULL CONSTRAINT [DF_t_ICItem_FNetWeight] DEFAULT (0),
    [FDeleted] smallint NOT NULL CONSTRAINT [DF_t_ICItem_FDeleted] DEFAULT (0),
    [FCreateDate] datetime NOT NULL CONSTRAINT [DF_t_ICItem_FCreateDate] DEFAULT (getdate()),
    [FModifyTime] datetime NULL,
    CONSTRAINT [PK_t_ICItem] PRIMARY KEY CLUSTERED ([FItemID])
);
GO
CREATE INDEX [IX_t_ICItem_FNumber] ON [dbo].[t_ICItem] ([FNumber]);
GO

CREATE TABLE [dbo].[icmo] (
    [FInterID] int NOT NULL,
    [FBillNo] nvarchar(50) NOT NULL,
    [FItemID] int NOT NULL,
    [FUnitID] int NOT NULL,
    [FStatus] smallint NOT NULL CONSTRAINT [DF_icmo_FStatus] DEFAULT (0),
    [FSuspend] smallint NOT NULL CONSTRAINT [DF_icmo_FSuspend] DEFAULT (0),
    [FTranType] int NOT NULL CONSTRAINT [DF_icmo_FTranType] DEFAULT (85),
    [FDate] datetime NULL,
    [FQty] decimal(28,10) NOT NULL CONSTRAINT [DF_icmo_FQty] DEFAULT (0),
    [FAuxQty] decimal(28,10) NOT NULL CONSTRAINT [DF_icmo_FAuxQty] DEFAULT (0),
    [FCommitQty] decimal(28,10) NOT NULL CONSTRAINT [DF_icmo_FCommitQty] DEFAULT (0),
    [FPlanCommitDate] datetime NULL,
    [FPlanFinishDate] datetime NULL,
    [FWorkShop] int NOT NULL CONSTRAINT [DF_icmo_FWorkShop] DEFAULT (0),
    [FBillerID] int NOT NULL CONSTRAINT [DF_icmo_FBillerID] DEFAULT (0),
    [FCheckDate] datetime NULL,
    [FCloseDate] datetime NULL,
    [FNote] nvarchar(255) NOT NULL CONSTRAINT [DF_icmo_FNote] DEFAULT (N''),
    CONSTRAINT [PK_icmo] PRIMARY KEY CLUSTERED ([FInterID])
);
GO
CREATE UNIQUE INDEX [IX_icmo_FBillNo] ON [dbo].[icmo] ([FBillNo]);
GO
CREATE INDEX [IX_icmo_Status_Suspend] ON [dbo].[icmo] ([FStatus], [FSuspend]);
GO

CREATE TABLE [dbo].[SHWorkBill] (
    [FInterID] int NOT NULL,
    [FBillNo] nvarchar(50) NULL,
    [FICMOInterID] int NOT NULL,
    [FDate] datetime NOT NULL,
    [FItemID] int NOT NULL CONSTRAINT [DF_SHWorkBill_FItemID] DEFAULT (0),
    [FQty] decimal(28,10) NOT NULL CONSTRAINT [DF_SHWorkBill_FQty] DEFAULT (0),
    [FStatus] smallint NOT NULL CONSTRAINT [DF_SHWorkBill_FStatus] DEFAULT (0),
    [FBillerID] int NOT NULL CONSTRAINT [DF_SHWorkBill_FBillerID] DEFAULT (0),
    [FCheckDate] datetime NULL,
    [FNote] nvarchar(255) NOT NULL CONSTRAINT [DF_SHWorkBill_FNote] DEFAULT (N''),
    CONSTRAINT [PK_SHWorkBill] PRIMARY KEY CLUSTERED ([FInterID])
);
GO
CREATE INDEX [IX_SHWorkBill_FICMOInterID] ON [dbo].[SHWorkBill] ([FICMOInterID]);
GO

CREATE TABLE [dbo].[SHWorkBillEntry] (
    [FWBInterID] int NOT NULL,
    [FInterID] int NOT NULL,
    [FEntryID] int NOT NULL CONSTRAINT [DF_SHWorkBillEntry_FEntryID] DEFAULT (0),
    [FWorkBillNO] nvarchar(50) NOT NULL,
    [FOperSN] int NOT NULL,
    [FOperID] int NOT NULL,
    [FWorkCenterID] int NOT NULL CONSTRAINT [DF_SHWorkBillEntry_FWorkCenterID] DEFAULT (0),
    [FTeamID] int NOT NULL CONSTRAINT [DF_SHWorkBillEntry_FTeamID] DEFAULT (0),
    [FWorkerID] int NOT NULL CONSTRAINT [DF_SHWorkBillEntry_FWorkerID] DEFAULT (0),
    [FDeviceID] int NOT NULL CONSTRAINT [DF_SHWorkBillEntry_FDeviceID] DEFAULT (0),
    [FStatus] smallint NOT NULL CONSTRAINT [DF_SHWorkBillEntry_FStatus] DEFAULT (0),
    [FPriority] int NOT NULL CONSTRAINT [DF_SHWorkBillEntry_FPriority] DEFAULT (0),
    [FAuxQtyPlan] decimal(28,10) NOT NULL CONSTRAINT [DF_SHWorkBillEntry_FAuxQtyPlan] DEFAULT (0),
    [FAuxQtyRecive] decimal(28,10) NOT NULL CONSTRAINT [DF_SHWorkBillEntry_FAuxQtyRecive] DEFAULT (0),
    [FAuxQtyFinish] decimal(28,10) NOT NULL CONSTRAINT [DF_SHWorkBillEntry_FAuxQtyFinish] DEFAULT (0),
    [FAuxQtyScrap] decimal(28,10) NOT NULL CONSTRAINT [DF_SHWorkBillEntry_FAuxQtyScrap] DEFAULT (0),
    [FWorkQty] decimal(28,10) NOT NULL CONSTRAINT [DF_SHWorkBillEntry_FWorkQty] DEFAULT (0),
    [FTimeUnit] int NOT NULL CONSTRAINT [DF_SHWorkBillEntry_FTimeUnit] DEFAULT (0),
    [FTimeSetup] decimal(28,10) NOT NULL CONSTRAINT [DF_SHWorkBillEntry_FTimeSetup] DEFAULT (0),
    [FTimeRun] decimal(28,10) NOT NULL CONSTRAINT [DF_SHWorkBillEntry_FTimeRun] DEFAULT (0),
    [FPlanStartDate] datetime NOT NULL,
    [FPlanEndDate] datetime NOT NULL,
    [FActStartDate] datetime NULL,
    [FActEndDate] datetime NULL,
    [FNote] nvarchar(255) NOT NULL CONSTRAINT [DF_SHWorkBillEntry_FNote] DEFAULT (N''),
    [FModifyTime] datetime NULL,
    CONSTRAINT [PK_SHWorkBillEntry] PRIMARY KEY CLUSTERED ([FWBInterID])
);
GO
CREATE INDEX [IX_SHWorkBillEntry_FInterID] ON [dbo].[SHWorkBillEntry] ([FInterID], [FOperSN]);
GO
CREATE INDEX [IX_SHWorkBillEntry_Status_Start] ON [dbo].[SHWorkBillEntry] ([FStatus], [FPlanStartDate]);
GO
CREATE INDEX [IX_SHWorkBillEntry_FWorkCenterID] ON [dbo].[SHWorkBillEntry] ([FWorkCenterID], [FPlanStartDate]);
GO
CREATE INDEX [IX_SHWorkBillEntry_FTeamID] ON [dbo].[SHWorkBillEntry] ([FTeamID]);
GO
CREATE INDEX [IX_SHWorkBillEntry_FWorkerID] ON [dbo].[SHWorkBillEntry] ([FWorkerID]);
GO
CREATE INDEX [IX_SHWorkBillEntry_FDeviceID] ON [dbo].[SHWorkBillEntry] ([FDeviceID]);
GO

CREATE TABLE [dbo].[t_SupportedProc] (
    [FProcName] nvarchar(128) NOT NULL,
    [FDescription] nvarchar(255) NOT NULL CONSTRAINT [DF_t_SupportedProc_FDescription] DEFAULT (N''),
    [FCreateDate] datetime NOT NULL CONSTRAINT [DF_t_SupportedProc_FCreateDate] DEFAULT (getdate()),
    CONSTRAINT [PK_t_SupportedProc] PRIMARY KEY CLUSTERED ([FProcName])
);
GO

CREATE TABLE [dbo].[t_DataTypeInfo] (
    [FDataType] int NOT NULL,
    [FTypeName] nvarchar(128) NOT NULL,
    [FMaxPrecision] int NULL,
    [FMinScale] int NULL,
    [FMaxScale] int NULL,
    [FActualType] int NOT NULL,
    [FActualSize] int NULL,
    [FBindType] int NOT NULL,
    [FDescription] nvarchar(255) NOT NULL CONSTRAINT [DF_t_DataTypeInfo_FDescription] DEFAULT (N'')
);
GO
CREATE INDEX [IX_t_DataTypeInfo_FDataType] ON [dbo].[t_DataTypeInfo] ([FDataType]);
GO

-- t_PriorityLog: created only where it is missing, so this part can be run again.
IF OBJECT_ID(N'[dbo].[t_PriorityLog]', N'U') IS NULL
CREATE TABLE [dbo].[t_PriorityLog] (
    [FID] int IDENTITY(1,1) NOT NULL,
    [FTime] datetime NOT NULL CONSTRAINT [DF_t_PriorityLog_FTime] DEFAULT (getdate()),
    [FUser] nvarchar(64) NOT NULL,
    [FWBInterID] int NOT NULL,
    [FOldPriority] int NOT NULL,
    [FNewPriority] int NOT NULL,
    [FSaveID] int NULL,
    CONSTRAINT [PK_t_PriorityLog] PRIMARY KEY CLUSTERED ([FID])
);
GO
-- A t_PriorityLog made before FSaveID gains it; its older rows hold null.
IF COL_LENGTH(N'[dbo].[t_PriorityLog]', N'FSaveID') IS NULL
    ALTER TABLE [dbo].[t_PriorityLog] ADD [FSaveID] int NULL;
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_t_PriorityLog_FWBInterID' AND object_id = OBJECT_ID(N'[dbo].[t_PriorityLog]'))
CREATE INDEX [IX_t_PriorityLog_FWBInterID] ON [dbo].[t_PriorityLog] ([FWBInterID], [FTime]);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_t_PriorityLog_FTime' AND object_id = OBJECT_ID(N'[dbo].[t_PriorityLog]'))
CREATE INDEX [IX_t_PriorityLog_FTime] ON [dbo].[t_PriorityLog] ([FTime]);
GO
IF NOT EXISTS (SELECT 1 FROM sys.indexes WHERE name = N'IX_t_PriorityLog_FSaveID' AND object_id = OBJECT_ID(N'[dbo].[t_PriorityLog]'))
CREATE INDEX [IX_t_PriorityLog_FSaveID] ON [dbo].[t_PriorityLog] ([FSaveID]);
GO
