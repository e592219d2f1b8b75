// The page's texts in its three languages, and the choice of language.
//
// Every text the page shows comes from TEXTS; a key missing in one language falls back to
// English so that a gap shows as English rather than as a key. Texts with {name} placeholders
// are filled by t(key, {name: value}).

export const LANGUAGES = ['chs', 'cht', 'en'];

const TEXTS = {
  en: {
    title: 'Work-bill priorities',
    language: 'Language',
    date: 'Date',
    workCentre: 'Work centre',
    allWorkCentres: 'All work centres',
    team: 'Work team',
    allTeams: 'All teams',
    worker: 'Worker',
    allWorkers: 'All workers',
    device: 'Device',
    deviceHint: 'Device number, empty for all',
    notClosed: 'Include open lines of earlier days',
    method: 'Sort by',
    methodPriority: 'Current priority',
    methodRemain: 'Remaining time',
    methodPlanEnd: 'Planned end',
    methodBillDate: 'Bill date',
    save: 'Save',
    undo: 'Undo changes',
    reload: 'Reload',
    keepEditing: 'Keep my order',
    viewList: 'Shown order',
    viewPriority: 'By priority',
    lines: '{n} lines',
    moved: '{n} moved',
    loading: 'Loading…',
    saving: 'Saving…',
    saved: 'Saved: {n} lines written.',
    nothingToSave: 'Nothing to save.',
    noLines: 'No work-bill lines for this filter.',
    loadFailed: 'The list could not be loaded: {error}',
    saveFailed: 'The priorities were not saved: {error}',
    conflictTitle: 'Another planner changed these lines',
    conflictText:
      'Nothing was written. These lines no longer have the priority you loaded. Reload to see their new order.',
    conflictLine: '{line}: loaded {expected}, now {current}',
    unknownTitle: 'These lines are gone',
    unknownText: 'Nothing was written. These lines no longer exist. Reload the list.',
    discardChanges: 'Your changes to the order are not saved. Discard them?',
    differs:
      'Marked lines start later than a line placed below them; the service lists the earlier start first, so it will show them lower.',
    moveHint: 'Drag a line, or focus it and press Alt+↑ / Alt+↓ to move it.',
    colPos: '#',
    colBill: 'Order',
    colWorkBill: 'Work bill',
    colOperation: 'Operation',
    colItem: 'Item',
    colModel: 'Model',
    colPlan: 'Planned',
    colFinish: 'Finished',
    colRemain: 'Remaining',
    colSetup: 'Setup',
    colRemainRun: 'Remaining run',
    colRemainTime: 'Remaining time',
    colPlanStart: 'Planned start',
    colPlanEnd: 'Planned end',
    colPriority: 'Priority',
    colTeam: 'Team',
    colWorker: 'Worker',
    colDevice: 'Device',
    colLog: 'Log',
    timeline: 'Timeline',
    timelineFrom: 'from {time}',
    late: 'ends after its planned end',
    lateCount: '{n} late',
    endsAt: 'ends {time}',
    movedMark: 'moved, not saved',
    differsMark: 'the list will show it lower',
    logTitle: 'Priority changes of {line}',
    logTime: 'Time',
    logUser: 'User',
    logChange: 'Priority',
    logEmpty: 'No priority changes recorded for this line.',
    logShow: 'Show the priority changes of this line',
    close: 'Close',
    signInTitle: 'Sign in',
    user: 'User',
    password: 'Password',
    signIn: 'Sign in',
    signOut: 'Sign out',
    signInFailed: 'Sign-in failed: {error}',
    unknownError: 'the service did not answer ({status})',
  },
  chs: {
    title: '工序计划单优先级',
    language: '语言',
    date: '日期',
    workCentre: '工作中心',
    allWorkCentres: '全部工作中心',
    team: '班组',
    allTeams: '全部班组',
    worker: '操作工',
    allWorkers: '全部操作工',
    device: '设备',
    deviceHint: '设备内码，留空为全部',
    notClosed: '包含以前日期未完成的工序',
    method: '排序',
    methodPriority: '当前优先级',
    methodRemain: '剩余时间',
    methodPlanEnd: '计划完工时间',
    methodBillDate: '单据日期',
    save: '保存',
    undo: '撤销修改',
    reload: '重新载入',
    keepEditing: '保留我的顺序',
    viewList: '当前顺序',
    viewPriority: '按优先级',
    lines: '{n} 行',
    moved: '已移动 {n} 行',
    loading: '正在载入…',
    saving: '正在保存…',
    saved: '已保存：写入 {n} 行。',
    nothingToSave: '没有需要保存的修改。',
    noLines: '此筛选条件下没有工序。',
    loadFailed: '无法载入列表：{error}',
    saveFailed: '优先级未保存：{error}',
    conflictTitle: '其他计划员修改了这些工序',
    conflictText: '未写入任何数据。这些工序的优先级已不是您载入时的值。请重新载入以查看新的顺序。',
    conflictLine: '{line}：载入时 {expected}，现在 {current}',
    unknownTitle: '这些工序已不存在',
    unknownText: '未写入任何数据。这些工序已不存在，请重新载入列表。',
    discardChanges: '您对顺序的修改尚未保存。要放弃吗？',
    differs: '标记的工序排在计划开工更早的工序之前；列表按计划开工时间先排，所以会把它们排在后面。',
    moveHint: '拖动一行，或选中后按 Alt+↑ / Alt+↓ 移动。',
    colPos: '序号',
    colBill: '生产任务单',
    colWorkBill: '工序计划单',
    colOperation: '工序',
    colItem: '物料',
    colModel: '规格型号',
    colPlan: '计划数量',
    colFinish: '完工数量',
    colRemain: '剩余数量',
    colSetup: '准备时间',
    colRemainRun: '剩余加工时间',
    colRemainTime: '剩余时间',
    colPlanStart: '计划开工',
    colPlanEnd: '计划完工',
    colPriority: '优先级',
    colTeam: '班组',
    colWorker: '操作工',
    colDevice: '设备',
    colLog: '记录',
    timeline: '时间线',
    timelineFrom: '自 {time} 起',
    late: '晚于计划完工',
    lateCount: '{n} 行延误',
    endsAt: '完工 {time}',
    movedMark: '已移动，未保存',
    differsMark: '列表会把它排在后面',
    logTitle: '{line} 的优先级修改记录',
    logTime: '时间',
    logUser: '用户',
    logChange: '优先级',
    logEmpty: '此工序没有优先级修改记录。',
    logShow: '查看此工序的优先级修改记录',
    close: '关闭',
    signInTitle: '登录',
    user: '用户',
    password: '密码',
    signIn: '登录',
    signOut: '退出',
    signInFailed: '登录失败：{error}',
    unknownError: '服务没有应答（{status}）',
  },
  cht: {
    title: '工序計劃單優先級',
    language: '語言',
    date: '日期',
    workCentre: '工作中心',
    allWorkCentres: '全部工作中心',
    team: '班組',
    allTeams: '全部班組',
    worker: '操作工',
    allWorkers: '全部操作工',
    device: '設備',
    deviceHint: '設備內碼，留空為全部',
    notClosed: '包含以前日期未完成的工序',
    method: '排序',
    methodPriority: '目前優先級',
    methodRemain: '剩餘時間',
    methodPlanEnd: '計劃完工時間',
    methodBillDate: '單據日期',
    save: '儲存',
    undo: '復原修改',
    reload: '重新載入',
    keepEditing: '保留我的順序',
    viewList: '目前順序',
    viewPriority: '按優先級',
    lines: '{n} 行',
    moved: '已移動 {n} 行',
    loading: '正在載入…',
    saving: '正在儲存…',
    saved: '已儲存：寫入 {n} 行。',
    nothingToSave: '沒有需要儲存的修改。',
    noLines: '此篩選條件下沒有工序。',
    loadFailed: '無法載入列表：{error}',
    saveFailed: '優先級未儲存：{error}',
    conflictTitle: '其他計劃員修改了這些工序',
    conflictText: '未寫入任何資料。這些工序的優先級已不是您載入時的值。請重新載入以查看新的順序。',
    conflictLine: '{line}：載入時 {expected}，現在 {current}',
    unknownTitle: '這些工序已不存在',
    unknownText: '未寫入任何資料。這些工序已不存在，請重新載入列表。',
    discardChanges: '您對順序的修改尚未儲存。要放棄嗎？',
    differs: '標記的工序排在計劃開工更早的工序之前；列表按計劃開工時間先排，所以會把它們排在後面。',
    moveHint: '拖動一行，或選中後按 Alt+↑ / Alt+↓ 移動。',
    colPos: '序號',
    colBill: '生產任務單',
    colWorkBill: '工序計劃單',
    colOperation: '工序',
    colItem: '物料',
    colModel: '規格型號',
    colPlan: '計劃數量',
    colFinish: '完工數量',
    colRemain: '剩餘數量',
    colSetup: '準備時間',
    colRemainRun: '剩餘加工時間',
    colRemainTime: '剩餘時間',
    colPlanStart: '計劃開工',
    colPlanEnd: '計劃完工',
    colPriority: '優先級',
    colTeam: '班組',
    colWorker: '操作工',
    colDevice: '設備',
    colLog: '記錄',
    timeline: '時間線',
    timelineFrom: '自 {time} 起',
    late: '晚於計劃完工',
    lateCount: '{n} 行延誤',
    endsAt: '完工 {time}',
    movedMark: '已移動，未儲存',
    differsMark: '列表會把它排在後面',
    logTitle: '{line} 的優先級修改記錄',
    logTime: '時間',
    logUser: '使用者',
    logChange: '優先級',
    logEmpty: '此工序沒有優先級修改記錄。',
    logShow: '查看此工序的優先級修改記錄',
    close: '關閉',
    signInTitle: '登入',
    user: '使用者',
    password: '密碼',
    signIn: '登入',
    signOut: '登出',
    signInFailed: '登入失敗：{error}',
    unknownError: '服務沒有回應（{status}）',
  },
};

let current = 'en';

// The language a browser asks for, from its list of preferred languages: traditional Chinese
// for zh-TW, zh-HK, zh-MO and zh-Hant, simplified for any other Chinese, else English.
export function languageFromBrowser(preferred) {
  for (const tag of preferred || []) {
    const lower = String(tag).toLowerCase();
    if (!lower.startsWith('zh')) {
      if (lower.startsWith('en')) return 'en';
      continue;
    }
    if (/^zh-(tw|hk|mo)\b|hant/.test(lower)) return 'cht';
    return 'chs';
  }
  return 'en';
}

export function setLanguage(code) {
  current = LANGUAGES.includes(code) ? code : 'en';
  document.documentElement.lang = { chs: 'zh-Hans', cht: 'zh-Hant', en: 'en' }[current];
}

export function language() {
  return current;
}

export function t(key, values) {
  const text = TEXTS[current][key] ?? TEXTS.en[key] ?? key;
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (m, name) => (name in values ? String(values[name]) : m));
}

// Fills every element that names a text key: data-t for its text, data-t-title for its title,
// data-t-placeholder for its placeholder, data-t-label for its aria-label.
export function translateTree(root) {
  for (const el of root.querySelectorAll('[data-t]')) el.textContent = t(el.dataset.t);
  for (const el of root.querySelectorAll('[data-t-title]')) el.title = t(el.dataset.tTitle);
  for (const el of root.querySelectorAll('[data-t-placeholder]'))
    el.placeholder = t(el.dataset.tPlaceholder);
  for (const el of root.querySelectorAll('[data-t-label]'))
    el.setAttribute('aria-label', t(el.dataset.tLabel));
  document.title = t('title');
}

export const textsForTests = TEXTS;
