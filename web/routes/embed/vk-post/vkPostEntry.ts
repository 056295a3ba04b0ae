import { startVkPostPage } from './vkPostPage';

startVkPostPage();
