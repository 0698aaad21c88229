// The component library's toast and message box (scripts and style sheets) in a chunk of their
// own: the login screen paints before it can show either, and fetches them on demand (see
// `loadNotices`).
import { ElMessage, ElMessageBox } from 'element-plus';

export { ElMessage, ElMessageBox };
