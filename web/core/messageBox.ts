// The component library's message box (script and style sheet), imported on demand by what
// shows one only after something has gone wrong, so that the login screen's files hold none of it.
import { ElMessageBox } from 'element-plus';

export { ElMessageBox };
